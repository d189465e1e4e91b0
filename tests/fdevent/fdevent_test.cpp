// The loop on a context of its own, driven on the test thread: a callback or
// task ends each run with Terminate, so every case is one deterministic run.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "fdevent/fdevent.h"
#include "fdevent/fdevent_context.h"
#include "support/thread_ending.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

// Connected stream sockets: `ours` is handed to the context under test, which takes it over
// through Watch, and `peer` plays the remote end that writes or closes. A failed Socketpair is
// only a non-fatal expectation, so the case goes on with two empty descriptors.
struct SocketPair {
    SocketPair() { EXPECT_TRUE(android::base::Socketpair(SOCK_STREAM, &ours, &peer)); }
    unique_fd ours;
    unique_fd peer;
};

// True when `fd` reaches end of stream within a generous bound.
bool reads_eof(int fd) {
    // Waits up to 10 s for readability and returns false on a timeout or a poll error. A byte that
    // arrives counts as false, and that byte is consumed. Only a read that returns 0, meaning the
    // other end closed, gives true.
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1) return false;
    char c;
    return read(fd, &c, 1) == 0;
}

// What one record's callback saw, and what it does on its nth call.
struct Recorder {
    // The callback gets only the void* argument, so the record carries the context it must stop.
    // terminate_after = 1 ends the run at the first report.
    fdevent_context* context = nullptr;
    std::vector<unsigned> events;
    size_t terminate_after = 1;
};

// Appends each report, and once the count reaches terminate_after it calls Terminate so that Run
// returns. The tests that pass a null argument never call Run, so the callback is not reached
// there.
void record_and_maybe_terminate(int, unsigned events, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    r->events.push_back(events);
    if (r->events.size() >= r->terminate_after) r->context->Terminate();
}

// A failed ASSERT here returns only from this helper, and the calling test carries on.
void write_byte(int fd) {
    ASSERT_EQ(1, write(fd, "x", 1));
}

// One row per request and peer action, each checked in a single run. The hang-up rows show that a
// closed peer is reported as FDE_READ | FDE_ERROR even when nothing, or only FDE_ERROR, was
// requested.
TEST(FdeventEvents, FirstReportMatchesRequestAndPeer) {
    enum class Peer { Idle, Writes, Closes };
    struct Case {
        const char* why;
        unsigned requested;
        Peer peer;
        unsigned expected;
    };
    const Case cases[] = {
            {"readable", FDE_READ, Peer::Writes, FDE_READ},
            {"writable", FDE_WRITE, Peer::Idle, FDE_WRITE},
            {"both", FDE_READ | FDE_WRITE, Peer::Writes, FDE_READ | FDE_WRITE},
            {"hang-up with nothing requested", 0, Peer::Closes, FDE_READ | FDE_ERROR},
            {"hang-up while reading", FDE_READ, Peer::Closes, FDE_READ | FDE_ERROR},
            {"hang-up with error requested", FDE_ERROR, Peer::Closes, FDE_READ | FDE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh context for each row, so a Terminate or a record from one row cannot leak into
        // the next.
        auto context = fdevent_make_context();
        SocketPair pair;
        Recorder recorder;
        recorder.context = context.get();
        fdevent* fde = context->Watch(std::move(pair.ours), record_and_maybe_terminate, &recorder);
        context->SetEvents(fde, c.requested);
        if (c.peer == Peer::Writes) write_byte(pair.peer.get());
        // Closing the peer before Run makes the hang-up already pending at the first pass.
        if (c.peer == Peer::Closes) pair.peer.reset();

        // terminate_after is 1, so the first report ends the run and exactly one report is
        // expected.
        context->Run();
        ASSERT_EQ(1u, recorder.events.size());
        EXPECT_EQ(c.expected, recorder.events[0]);
    }
}

// With nothing requested and the peer closed, the record is reported again on each pass. The
// callback stops it on the third report.
TEST(FdeventEvents, HangUpIsReportedEveryPassUntilReleased) {
    auto context = fdevent_make_context();
    SocketPair pair;
    struct State {
        fdevent_context* context;
        int calls = 0;
        std::vector<unsigned> events{};
    } state{context.get()};
    fdevent* fde = context->Watch(
            std::move(pair.ours),
            [](fdevent* fde, unsigned events, void* arg) {
                auto* s = static_cast<State*>(arg);
                s->events.push_back(events);
                // On the third report it releases the record and discards the returned descriptor.
                // It then posts Terminate instead of calling it, so the run ends after that pass's
                // tasks.
                if (++s->calls == 3) {
                    s->context->Unwatch(fde);
                    s->context->Post([c = s->context] { c->Terminate(); });
                }
            },
            &state);
    // A newly watched record requests no events.
    EXPECT_EQ(0u, fde->state);
    pair.peer.reset();

    context->Run();
    EXPECT_EQ((std::vector<unsigned>{FDE_READ | FDE_ERROR, FDE_READ | FDE_ERROR,
                                     FDE_READ | FDE_ERROR}),
              state.events);
    EXPECT_EQ(0u, context->WatchCount());
}

// No events are requested and the peer stays idle, so only the deadline can fire. last_active is
// read at each report to see where the deadline was restarted from.
TEST(FdeventDeadline, ExpiredDeadlineReportsTimeoutAndRestarts) {
    auto context = fdevent_make_context();
    SocketPair pair;
    // Each report's pass time, which is also where the deadline restarts.
    struct State {
        fdevent_context* context;
        std::vector<unsigned> events{};
        std::vector<std::chrono::steady_clock::time_point> passes{};
    } state{context.get()};
    fdevent* fde = context->Watch(
            std::move(pair.ours),
            [](fdevent* fde, unsigned events, void* arg) {
                auto* s = static_cast<State*>(arg);
                s->events.push_back(events);
                s->passes.push_back(fde->last_active);
                if (s->events.size() == 2) s->context->Terminate();
            },
            &state);
    // The start time is taken before the deadline is set, so the first report is at least 30 ms
    // after it whenever the deadline counts from SetDeadline or later.
    auto start = std::chrono::steady_clock::now();
    context->SetDeadline(fde, 30ms);

    context->Run();
    ASSERT_EQ(2u, state.events.size());
    EXPECT_EQ(FDE_TIMEOUT, state.events[0]);
    EXPECT_EQ(FDE_TIMEOUT, state.events[1]);
    EXPECT_GE(state.passes[0] - start, 30ms);
    // The second report is 30 ms or more after the first, which shows the deadline restarted at
    // the first report rather than at SetDeadline.
    EXPECT_GE(state.passes[1] - state.passes[0], 30ms);
}

// Both a readable byte and an overdue deadline are pending at the first pass. The test expects
// only FDE_READ, and last_active moves forward, so the event also restarts the timeout.
TEST(FdeventDeadline, ReadableRecordGetsReadNotTimeout) {
    auto context = fdevent_make_context();
    SocketPair pair;
    Recorder recorder;
    recorder.context = context.get();
    fdevent* fde = context->Watch(std::move(pair.ours), record_and_maybe_terminate, &recorder);
    context->SetEvents(fde, FDE_READ);
    context->SetDeadline(fde, 0ms);
    auto before = fde->last_active;
    // The sleep makes the 0 ms deadline overdue before Run starts.
    std::this_thread::sleep_for(2ms);  // the deadline has certainly passed
    write_byte(pair.peer.get());

    context->Run();
    ASSERT_EQ(1u, recorder.events.size());
    EXPECT_EQ(FDE_READ, recorder.events[0]);
    EXPECT_GT(fde->last_active, before);  // the timeout restarted with the event
}

TEST(FdeventDeadline, NextDeadlineIsTheSmallestRemainingWholeMilliseconds) {
    auto context = fdevent_make_context();
    EXPECT_FALSE(context->NextDeadline().has_value());

    SocketPair a, b;
    // A null argument is acceptable here, since Run is never called.
    fdevent* far = context->Watch(std::move(a.ours), record_and_maybe_terminate, nullptr);
    context->SetDeadline(far, 10s);
    auto next = context->NextDeadline();
    ASSERT_TRUE(next.has_value());
    // Some time passes after SetDeadline, so the remaining time is a little under 10 s. The window
    // of 9000 to 10000 ms allows for that.
    EXPECT_LE(*next, 10000ms);
    EXPECT_GT(*next, 9000ms);

    fdevent* overdue = context->Watch(std::move(b.ours), record_and_maybe_terminate, nullptr);
    context->SetDeadline(overdue, 1ms);
    std::this_thread::sleep_for(3ms);
    // The overdue record has 1 ms against a 3 ms sleep, about -2 ms. It is reported as 0 ms, and
    // that is the smallest value next to the far record's roughly 10 s.
    EXPECT_EQ(0ms, context->NextDeadline());  // overdue counts as 0, never negative

    // Clearing both deadlines brings back "no deadline".
    context->SetDeadline(overdue, std::nullopt);
    context->SetDeadline(far, std::nullopt);
    EXPECT_FALSE(context->NextDeadline().has_value());
}

TEST(FdeventRecord, StateChangesAndDescription) {
    auto context = fdevent_make_context();
    SocketPair pair;
    // The number is taken before the move, because `ours` is empty afterwards.
    int fd = pair.ours.get();
    fdevent* fde = context->Watch(std::move(pair.ours), record_and_maybe_terminate, nullptr);

    EXPECT_EQ(1u, fde->id);  // the wake record is the context's first
    EXPECT_EQ(0, fde->force_eof);
    EXPECT_FALSE(fde->timeout.has_value());
    // Watch has switched the descriptor to non-blocking.
    EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);

    // Enable and Disable set and clear single bits and keep the others, so READ and then WRITE add
    // up to RW in the description.
    context->Enable(fde, FDE_READ);
    context->Enable(fde, FDE_WRITE);
    EXPECT_EQ(FDE_READ | FDE_WRITE, fde->state);
    EXPECT_EQ("(fdevent 1: fd " + std::to_string(fd) + " RW)", fdevent_describe(fde));
    context->Disable(fde, FDE_READ);
    EXPECT_EQ(FDE_WRITE, fde->state);
    // SetEvents replaces the whole mask. FDE_TIMEOUT is accepted here, though it is a failed check
    // through Enable and Disable. The description shows neither R nor W for it.
    context->SetEvents(fde, FDE_TIMEOUT);  // accepted: only the state changes
    EXPECT_EQ(FDE_TIMEOUT, fde->state);
    EXPECT_EQ("(fdevent 1: fd " + std::to_string(fd) + " )", fdevent_describe(fde));
}

TEST(FdeventRecord, ReleaseGivesBackTheOpenDescriptor) {
    auto context = fdevent_make_context();
    EXPECT_EQ(0u, context->WatchCount());
    // Releasing a null record gives back an empty descriptor, -1.
    EXPECT_EQ(-1, context->Unwatch(nullptr).get());

    SocketPair pair;
    int fd = pair.ours.get();
    fdevent* fde = context->Watch(std::move(pair.ours), record_and_maybe_terminate, nullptr);
    EXPECT_EQ(1u, context->WatchCount());
    unique_fd back = context->Unwatch(fde);
    EXPECT_EQ(fd, back.get());
    EXPECT_EQ(0u, context->WatchCount());
    // The returned descriptor is still open: a byte written on it reaches the peer.
    write_byte(back.get());  // still open
    char c;
    EXPECT_EQ(1, read(pair.peer.get(), &c, 1));

    fdevent* again = context->Watch(std::move(back), record_and_maybe_terminate, nullptr);
    // The first user record got id 1, so this one gets 2 even though the first was released.
    EXPECT_EQ(2u, again->id);  // ids are never reused
    context->UnwatchUnchecked(again);
    // The peer's end of stream shows that this release closed the descriptor instead of handing it
    // back.
    EXPECT_TRUE(reads_eof(pair.peer.get()));
}

TEST(FdeventRecord, DestroyingAContextClosesItsRecordsAndDropsItsTasks) {
    auto context = fdevent_make_context();
    SocketPair pair;
    context->Watch(std::move(pair.ours), record_and_maybe_terminate, nullptr);
    auto sentinel = std::make_shared<int>(0);
    context->Post([sentinel] { ++*sentinel; });
    // The count is 2 while the queued task holds a copy. It drops to 1 once the task is destroyed,
    // and a value still 0 shows the task never ran.
    EXPECT_EQ(2, sentinel.use_count());

    context.reset();
    EXPECT_TRUE(reads_eof(pair.peer.get()));
    EXPECT_EQ(1, sentinel.use_count());
    EXPECT_EQ(0, *sentinel);
}

// Each case's call is a failed check: it ends only the thread that made it.
TEST(FdeventChecks, FailedChecksEndOnlyTheCallingThread) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    struct Case {
        const char* why;
        // A plain function pointer, which the captureless lambdas below convert to.
        void (*call)(fdevent_context* context, fdevent* fde);
    };
    const Case cases[] = {
            {"negative descriptor",
             [](fdevent_context* c, fdevent*) {
                 // A default unique_fd holds -1.
                 c->Watch(unique_fd(), record_and_maybe_terminate, nullptr);
             }},
            {"descriptor watched twice",
             [](fdevent_context* c, fdevent* fde) {
                 // The ended thread never runs this wrapper's destructor, so
                 // the number stays owned by the record alone.
                 c->Watch(unique_fd(fde->fd.get()), record_and_maybe_terminate, nullptr);
             }},
            {"enable with FDE_TIMEOUT",
             [](fdevent_context* c, fdevent* fde) { c->Enable(fde, FDE_TIMEOUT); }},
            {"disable with FDE_TIMEOUT",
             [](fdevent_context* c, fdevent* fde) { c->Disable(fde, FDE_TIMEOUT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto context = fdevent_make_context();
        SocketPair pair;
        fdevent* fde = context->Watch(std::move(pair.ours), record_and_maybe_terminate, nullptr);
        bool returned = false;
        // Each call is made on its own thread, so the failed check ends that thread and not the
        // test. `returned` is read only after the join.
        std::thread caller([&] {
            c.call(context.get(), fde);
            returned = true;
        });
        caller.join();
        EXPECT_FALSE(returned);
        // The record made before the call is still the only one, so the failed call left the
        // context unchanged.
        EXPECT_EQ(1u, context->WatchCount());
    }
}

TEST(FdeventPosting, TasksRunAfterTheCallbacksOfTheirPass) {
    auto context = fdevent_make_context();
    SocketPair a, b;
    struct Log {
        fdevent_context* context;
        std::vector<std::string> entries{};
    } log{context.get()};
    // Both sockets become readable in the same pass. Each callback posts a task, and the fourth
    // log entry ends the run.
    auto callback = [](int, unsigned, void* arg) {
        auto* log = static_cast<Log*>(arg);
        log->entries.push_back("callback");
        log->context->Post([log] {
            log->entries.push_back("task");
            if (log->entries.size() == 4) log->context->Terminate();
        });
    };
    context->SetEvents(context->Watch(std::move(a.ours), callback, &log), FDE_READ);
    context->SetEvents(context->Watch(std::move(b.ours), callback, &log), FDE_READ);
    write_byte(a.peer.get());
    write_byte(b.peer.get());

    context->Run();
    // Both callbacks come before either task, so posted tasks wait until every callback of the
    // pass has run.
    EXPECT_EQ((std::vector<std::string>{"callback", "callback", "task", "task"}), log.entries);
}

TEST(FdeventPosting, ATaskPostedByATaskRunsInTheSameDrain) {
    auto context = fdevent_make_context();
    SocketPair pair;
    struct Log {
        fdevent_context* context;
        std::vector<std::string> entries{};
    } log{context.get()};
    // The byte is never read, so the record stays readable and the callback runs again on the next
    // pass. That second call sees more than one entry and ends the run.
    auto callback = [](int, unsigned, void* arg) {
        auto* log = static_cast<Log*>(arg);
        log->entries.push_back("callback");
        if (log->entries.size() > 1) {
            log->context->Terminate();
            return;
        }
        // The first task posts the second one. "second" appears before the next callback, so tasks
        // posted during the drain run in that same drain.
        log->context->Post([log] {
            log->entries.push_back("first");
            log->context->Post([log] { log->entries.push_back("second"); });
        });
    };
    // Stays readable: the callback runs on every pass.
    context->SetEvents(context->Watch(std::move(pair.ours), callback, &log), FDE_READ);
    write_byte(pair.peer.get());

    context->Run();
    EXPECT_EQ((std::vector<std::string>{"callback", "first", "second", "callback"}), log.entries);
}

TEST(FdeventPosting, ManyTasksPostedBeforeTheLoopRunAllRunInOrder) {
    // Far more wake bytes than the wake socket holds: the overflow is harmless.
    constexpr int kTasks = 100000;
    auto context = fdevent_make_context();
    std::vector<int> order;
    order.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        // The raw context pointer stays valid because the context outlives Run.
        context->Post([&order, i, c = context.get()] {
            order.push_back(i);
            if (i == kTasks - 1) c->Terminate();
        });
    }

    context->Run();
    ASSERT_EQ(static_cast<size_t>(kTasks), order.size());
    // ASSERT stops at the first entry out of order instead of reporting up to 100000 failures.
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(i, order[i]);
}

// A callback that releases another record whose event was collected in the
// same pass: the released record's callback must not run in that pass, even
// when a new record took over the same descriptor number meanwhile.
TEST(FdeventSamePass, RecordReleasedEarlierInThePassIsNotDispatched) {
    // The case runs twice: once with the released descriptor kept aside, and once with it watched
    // again under a new record with the same number.
    for (bool rewatch_same_fd : {false, true}) {
        SCOPED_TRACE(rewatch_same_fd ? "number re-watched" : "released only");
        auto context = fdevent_make_context();
        SocketPair a, b;
        struct State {
            fdevent_context* context;
            bool rewatch;
            fdevent* records[2];
            int calls = 0;
            int calls_of_new_record = 0;
            std::vector<unique_fd> kept{};
        } state{context.get(), rewatch_same_fd, {nullptr, nullptr}};

        // Whichever record is dispatched first releases the other, posts Terminate and clears its
        // own request. Both records had an event collected in this pass.
        auto callback = [](fdevent* fde, unsigned, void* arg) {
            auto* s = static_cast<State*>(arg);
            ++s->calls;
            // The other of the two records.
            fdevent* other = fde == s->records[0] ? s->records[1] : s->records[0];
            unique_fd fd = s->context->Unwatch(other);
            if (s->rewatch) {
                fdevent* fresh = s->context->Watch(
                        std::move(fd),
                        [](fdevent*, unsigned, void* arg) {
                            ++static_cast<State*>(arg)->calls_of_new_record;
                        },
                        s);
                s->context->SetEvents(fresh, FDE_READ);
            } else {
                s->kept.push_back(std::move(fd));
            }
            // Runs after every callback of this pass, and ends the run there.
            s->context->Post([c = s->context] { c->Terminate(); });
            // Clears this record's request, so it is not polled for reads again before the posted
            // Terminate runs.
            s->context->SetEvents(fde, 0);
        };
        state.records[0] = context->Watch(std::move(a.ours), callback, &state);
        state.records[1] = context->Watch(std::move(b.ours), callback, &state);
        context->SetEvents(state.records[0], FDE_READ);
        context->SetEvents(state.records[1], FDE_READ);
        write_byte(a.peer.get());
        write_byte(b.peer.get());

        context->Run();
        // Exactly one of the two callbacks ran, and the new record on the reused number was not
        // handed the released record's event.
        EXPECT_EQ(1, state.calls);
        EXPECT_EQ(0, state.calls_of_new_record);
    }
}

}  // namespace
