// The ambient loop on a thread of its own: posting from other threads, the
// loop-thread rule, restarts (context rebuilds) and the signal wake-up.
// Each test runs in its own process, so each starts with a fresh ambient context.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <android-base/logging.h>
#include <android-base/threads.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "fdevent/fdevent.h"
#include "support/thread_ending.h"
#include "thread_exit.h"

using android::base::GetThreadId;
using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

struct SocketPair {
    SocketPair() { EXPECT_TRUE(android::base::Socketpair(SOCK_STREAM, &ours, &peer)); }
    unique_fd ours;
    unique_fd peer;
};

bool reads_eof(int fd, int wait_ms = 10000) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, wait_ms) != 1) return false;
    char c;
    return read(fd, &c, 1) == 0;
}

void ignore_events(int, unsigned, void*) {}

// Posts `fn` and waits (generously) for the loop to have run it.
template <typename Fn>
auto run_on_loop(Fn fn) -> decltype(fn()) {
    using Result = decltype(fn());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    fdevent_post_to_loop([promise, fn]() mutable { promise->set_value(fn()); });
    if (future.wait_for(10s) != std::future_status::ready) {
        LOG(FATAL) << "the event loop did not run a posted task";
    }
    return future.get();
}

uint64_t loop_thread_id() {
    return run_on_loop([] { return GetThreadId(); });
}

// Runs the ambient loop until the test ends it.
class LoopThread {
  public:
    LoopThread() : thread_(fdevent_run_loop) { id_ = loop_thread_id(); }
    ~LoopThread() {
        fdevent_terminate_loop();
        thread_.join();
    }
    uint64_t id() const { return id_; }

  private:
    std::thread thread_;
    uint64_t id_ = 0;
};

TEST(FdeventLoopThread, TasksFromManyThreadsRunOnceEachInPostingOrder) {
    constexpr int kPosters = 4;
    constexpr int kTasksEach = 10000;
    LoopThread loop;

    std::vector<std::pair<int, int>> seen;  // touched on the loop thread only
    int off_loop_thread = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i) {
                fdevent_post_to_loop([&, t, i] {
                    seen.emplace_back(t, i);
                    if (GetThreadId() != loop.id()) ++off_loop_thread;
                });
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_TRUE(run_on_loop([] { return true; }));  // after every task posted above

    ASSERT_EQ(static_cast<size_t>(kPosters * kTasksEach), seen.size());
    EXPECT_EQ(0, off_loop_thread);
    std::vector<int> next(kPosters, 0);
    for (auto [t, i] : seen) {
        ASSERT_EQ(next[t], i) << "poster " << t;
        ++next[t];
    }
}

TEST(FdeventLoopThread, OnlyTheLoopThreadMayChangeRecordsOnceTheLoopRuns) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    // Before any loop ran, every thread passes.
    SocketPair early;
    fdevent* early_fde = nullptr;
    std::thread([&] {
        fdevent_assert_loop_thread();
        early_fde = fdevent_watch_fd(early.ours.release(), ignore_events, nullptr);
    }).join();
    ASSERT_NE(nullptr, early_fde);

    LoopThread loop;
    SocketPair late;
    bool watch_returned = false;
    bool assert_returned = false;
    std::thread([&] {
        fdevent_watch_fd(late.ours.release(), ignore_events, nullptr);
        watch_returned = true;
    }).join();
    std::thread([&] {
        fdevent_assert_loop_thread();
        assert_returned = true;
    }).join();
    EXPECT_FALSE(watch_returned);
    EXPECT_FALSE(assert_returned);

    // The loop itself is unharmed, and its own thread passes.
    EXPECT_TRUE(run_on_loop([] {
        fdevent_assert_loop_thread();
        return true;
    }));
    EXPECT_TRUE(run_on_loop([&] { return fdevent_release(early_fde).get() >= 0; }));
}

// A restart after the loop thread ended inside the loop (a thread-ending exit
// from a task): the old context is destroyed at once, its unrun tasks dropped.
TEST(FdeventRestart, RebuildAfterTheLoopThreadEndedDropsItsTasks) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    SocketPair pair;
    std::thread old_loop(fdevent_run_loop);
    EXPECT_TRUE(run_on_loop([&] {
        fdevent_set(fdevent_watch_fd(pair.ours.release(), ignore_events, nullptr), FDE_READ);
        return true;
    }));
    fdevent_post_to_loop([] { adb_end_calling_thread(0); });
    old_loop.join();

    auto sentinel = std::make_shared<int>(0);
    fdevent_post_to_loop([sentinel] { ++*sentinel; });
    EXPECT_EQ(2, sentinel.use_count());

    fdevent_rebuild_context();
    EXPECT_TRUE(reads_eof(pair.peer.get()));
    EXPECT_EQ(1, sentinel.use_count());
    EXPECT_EQ(0, *sentinel);

    LoopThread fresh;
    EXPECT_EQ(fresh.id(), loop_thread_id());
}

// A restart while the old loop still waits for events: it is told to end,
// returns from fdevent_run_loop, and its context is closed.
TEST(FdeventRestart, RebuildEndsALoopThatStillRuns) {
    SocketPair pair;
    std::thread old_loop(fdevent_run_loop);
    EXPECT_TRUE(run_on_loop([&] {
        fdevent_watch_fd(pair.ours.release(), ignore_events, nullptr);
        return true;
    }));

    fdevent_rebuild_context();
    old_loop.join();
    EXPECT_TRUE(reads_eof(pair.peer.get()));

    LoopThread fresh;
    EXPECT_EQ(fresh.id(), loop_thread_id());
}

// A restart while the old loop is stuck in a task: the restart does not wait
// for ever, the new loop runs beside the old one, and the old loop's thread
// destroys its context when the task finally returns.
TEST(FdeventRestart, RebuildLeavesAStuckLoopItsOwnContext) {
    SocketPair pair;
    std::thread old_loop(fdevent_run_loop);
    EXPECT_TRUE(run_on_loop([&] {
        fdevent_watch_fd(pair.ours.release(), ignore_events, nullptr);
        return true;
    }));
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> stuck;
    fdevent_post_to_loop([opened, &stuck] {
        stuck.set_value();
        opened.wait();
    });
    ASSERT_EQ(std::future_status::ready, stuck.get_future().wait_for(10s));
    auto sentinel = std::make_shared<int>(0);
    fdevent_post_to_loop([sentinel] { ++*sentinel; });

    fdevent_rebuild_context();
    {
        LoopThread fresh;
        EXPECT_EQ(fresh.id(), loop_thread_id());
    }
    EXPECT_FALSE(reads_eof(pair.peer.get(), 0));  // the old context is still open

    gate.set_value();
    old_loop.join();
    EXPECT_TRUE(reads_eof(pair.peer.get()));
    EXPECT_EQ(1, sentinel.use_count());
    EXPECT_EQ(0, *sentinel);
}

class SignalWake : public ::testing::Test {
  protected:
    void SetUp() override {
        struct sigaction action = {};
        action.sa_handler = [](int) { fdevent_wake_from_signal_handler(); };
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(0, sigaction(SIGUSR1, &action, &saved_));
    }
    void TearDown() override { sigaction(SIGUSR1, &saved_, nullptr); }

  private:
    struct sigaction saved_ = {};
};

TEST_F(SignalWake, HandlerWakeRunsTheSignalTaskOnTheLoopThread) {
    std::atomic<uint64_t> ran_on{0};
    fdevent_set_signal_task([&] {
        ran_on = GetThreadId();
        fdevent_terminate_loop();  // a signal task may end the loop from its own thread
    });

    std::thread loop(fdevent_run_loop);
    uint64_t id = loop_thread_id();
    raise(SIGUSR1);
    loop.join();
    EXPECT_EQ(id, ran_on.load());

    // A restarted loop hears signals as well.
    fdevent_rebuild_context();
    std::thread fresh(fdevent_run_loop);
    uint64_t fresh_id = loop_thread_id();
    raise(SIGUSR1);
    fresh.join();
    EXPECT_EQ(fresh_id, ran_on.load());
}

TEST_F(SignalWake, WakesBeforeTheLoopGetsToThemRunTheTaskOnce) {
    int runs = 0;  // loop thread only
    fdevent_set_signal_task([&] { ++runs; });
    raise(SIGUSR1);
    raise(SIGUSR1);
    raise(SIGUSR1);

    LoopThread loop;
    EXPECT_EQ(1, run_on_loop([&] { return runs; }));
}

TEST(FdeventProcessExit, ProcessEndsWhileTheLoopStillRuns) {
    std::thread(fdevent_run_loop).detach();
    EXPECT_NE(0u, loop_thread_id());
    // Returning ends the process with the loop thread still waiting in poll.
}

}  // namespace
