// The process layer behind its seam: the command line is a fake that can
// block, end its own thread or return scripted output, and the number draw
// can be forced.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/thread_ending.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "adb/process.h"
#include "adb/process_number.h"
#include "thread_exit.h"
#include "util/tick.h"

namespace {

// What the fake command line does, by its first word:
//   "echo" TEXT...  prints the words, exit 0
//   "fail" TEXT     prints TEXT, exit 1
//   "quiet-fail"    prints nothing, exit 1
//   "block" NAME [TEXT] waits until NAME is released, then prints TEXT, exit 0 (or 1 for "fail")
//   "fatal" TEXT    sets the last output to TEXT and ends its own thread
struct FakeCommandLine {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> released;
    std::set<std::string> entered;
    std::string last_output;
    std::set<vl_pid> ended_threads;
    std::atomic<int> forced_draw{-1};
    std::deque<vl_pid> draw_sequence;  // handed out first, one per draw
};

FakeCommandLine& fake() {
    static FakeCommandLine* f = new FakeCommandLine;
    return *f;
}

int fake_commandline(int argc, const char* const* argv, char** output) {
    FakeCommandLine& f = fake();
    std::string word = argc > 0 ? argv[0] : "";
    std::string text;
    int code = 0;
    if (word == "echo") {
        for (int i = 1; i < argc; ++i) text += std::string(i > 1 ? " " : "") + argv[i];
    } else if (word == "fail") {
        text = argc > 1 ? argv[1] : "";
        code = 1;
    } else if (word == "quiet-fail") {
        *output = strdup("");  // leaves the last output to the earlier command line
        return 1;
    } else if (word == "block") {
        std::unique_lock<std::mutex> lock(f.mutex);
        f.entered.insert(argv[1]);
        f.changed.notify_all();
        f.changed.wait(lock, [&] { return f.released.count(argv[1]) != 0; });
        text = argc > 2 ? argv[2] : "";
        code = argc > 3 ? atoi(argv[3]) : 0;
    } else if (word == "fatal") {
        {
            std::lock_guard<std::mutex> lock(f.mutex);
            f.last_output = argc > 1 ? argv[1] : "";
        }
        adb_end_calling_thread(1);
    } else {
        for (int i = 0; i < argc; ++i) text += std::string(i ? " " : "") + argv[i];
    }
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.last_output = text;
    }
    *output = strdup(text.c_str());
    return code;
}

char* fake_last_output() {
    std::lock_guard<std::mutex> lock(fake().mutex);
    return strdup(fake().last_output.c_str());
}

uint32_t fake_draw() {
    {
        std::lock_guard<std::mutex> lock(fake().mutex);
        if (!fake().draw_sequence.empty()) {
            vl_pid next = fake().draw_sequence.front();
            fake().draw_sequence.pop_front();
            return (uint32_t)next;
        }
    }
    int forced = fake().forced_draw.load();
    if (forced >= 0) return (uint32_t)forced;
    return arc4random();
}

void fake_thread_ended(vl_pid pid) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().ended_threads.insert(pid);
    fake().changed.notify_all();
}

const vl_process_backend kFakeBackend = {fake_commandline, fake_last_output, fake_draw,
                                         fake_thread_ended};

class ProcessTest : public testing::Test {
  protected:
    void SetUp() override { vl_process_set_backend(&kFakeBackend); }

    vl_pid Start(std::initializer_list<const char*> words) {
        std::vector<const char*> argv = {"adb"};
        argv.insert(argv.end(), words.begin(), words.end());
        argv.push_back(nullptr);
        vl_pid pid = VL_PROCESS_NONE;
        EXPECT_EQ(VL_PROCESS_SUCCESS, vl_process_start(argv.data(), &pid));
        EXPECT_GE(pid, 0);
        EXPECT_LT(pid, 10000);
        return pid;
    }

    static std::string Output(vl_pid pid, size_t capacity = 1024) {
        std::string buf(capacity, '\0');
        ssize_t r = vl_process_read_output(nullptr, pid, &buf[0], capacity);
        EXPECT_GE(r, 0);
        buf.resize(r < 0 ? 0 : (size_t)r);
        return buf;
    }

    static void WaitEntered(const std::string& name) {
        std::unique_lock<std::mutex> lock(fake().mutex);
        ASSERT_TRUE(fake().changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return fake().entered.count(name) != 0; }));
    }

    static void Release(const std::string& name) {
        std::lock_guard<std::mutex> lock(fake().mutex);
        fake().released.insert(name);
        fake().changed.notify_all();
    }

    static void WaitThreadEnded(vl_pid pid) {
        std::unique_lock<std::mutex> lock(fake().mutex);
        ASSERT_TRUE(fake().changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return fake().ended_threads.count(pid) != 0;
        }));
        fake().ended_threads.erase(pid);
    }
};

TEST_F(ProcessTest, TwoCommandsBackToBackReadTheirOwnOutput) {
    vl_pid first = Start({"block", "first", "output of the first"});
    vl_pid second = Start({"echo", "output", "of", "the", "second"});
    EXPECT_NE(first, second);
    EXPECT_EQ("output of the second", Output(second));
    EXPECT_EQ(0, vl_process_await(second));
    Release("first");
    EXPECT_EQ("output of the first", Output(first));
    EXPECT_EQ(0, vl_process_await(first));
}

TEST_F(ProcessTest, ResultsStayUntilTheNumberIsReused) {
    vl_pid ok = Start({"echo", "fine"});
    EXPECT_EQ(0, vl_process_await(ok));
    vl_pid failed = Start({"fail", "it broke"});
    EXPECT_EQ(1, vl_process_await(failed));
    EXPECT_EQ("it broke", Output(failed));
    // Still there, and returned at once.
    vl_tick start = vl_tick_now();
    EXPECT_EQ(0, vl_process_await(ok));
    EXPECT_EQ("fine", Output(ok));
    EXPECT_LT(vl_tick_now() - start, VL_TICK_FROM_SEC(1));

    // A number that never ran fails, with no output.
    int never = (ok + 1) % 10000;
    while (never == failed) never = (never + 1) % 10000;
    EXPECT_EQ(1, vl_process_await(never));
    EXPECT_EQ("", Output(never));
}

TEST_F(ProcessTest, QuietFailureTakesTheLastOutput) {
    {
        std::lock_guard<std::mutex> lock(fake().mutex);
        fake().last_output = "text of an earlier command line";
    }
    vl_pid pid = Start({"quiet-fail"});
    EXPECT_EQ(1, vl_process_await(pid));
    EXPECT_EQ("text of an earlier command line", Output(pid));
}

TEST_F(ProcessTest, CommandEndingItsThreadFailsWithTheLastOutput) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    testing::internal::CaptureStdout();
    vl_pid pid = Start({"fatal", "unknown command frob"});
    EXPECT_EQ(1, vl_process_await(pid));
    WaitThreadEnded(pid);
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ("unknown command frob", Output(pid));
    EXPECT_NE(std::string::npos, trace.find("> commandline_thread failed, save last output\n"));
    EXPECT_NE(std::string::npos, trace.find("> pid=" + std::to_string(pid) + ", success=false\n"));
    EXPECT_NE(std::string::npos, trace.find("> result:\nunknown command frob\n"));
}

TEST_F(ProcessTest, OutputIsCutToTheCapacity) {
    vl_pid pid = Start({"echo", "0123456789"});
    EXPECT_EQ("0123", Output(pid, 4));
    EXPECT_EQ("0123456789", Output(pid, 10));
    EXPECT_EQ("0123456789", Output(pid, 64));
}

TEST_F(ProcessTest, TerminateWakesAWaiterAtOnce) {
    vl_pid pid = Start({"block", "long"});
    WaitEntered("long");
    std::atomic<vl_tick> woke{0};
    std::atomic<int> status{-1};
    std::thread waiter([&] {
        status = vl_process_await(pid);
        woke = vl_tick_now();
    });
    // Let the waiter settle into its polling.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    vl_tick terminated_at = vl_tick_now();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vl_process_terminate(pid));
    waiter.join();
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, status.load());
    // The command still blocks, so the waiter returning at all shows that the
    // terminate woke it. It polls every 10 ms; the bound only catches a wake-up
    // that waits for something else, and leaves room for a loaded machine.
    EXPECT_LT(woke.load() - terminated_at, VL_TICK_FROM_SEC(2));
    EXPECT_NE(std::string::npos,
              trace.find("> vl_process_terminate, thread pid: " + std::to_string(pid) + "\n"));

    // The forgotten command still runs to its end and records its result.
    Release("long");
    WaitThreadEnded(pid);
    EXPECT_EQ(0, vl_process_await(pid));
}

// A terminated command's thread ends after its number was drawn again: the
// new command's result must not change.
TEST_F(ProcessTest, ReusedNumberKeepsTheNewCommandsResult) {
    fake().forced_draw = 4242;
    vl_pid old_pid = Start({"block", "old", "old output", "1"});
    ASSERT_EQ(4242, old_pid);
    WaitEntered("old");
    vl_process_terminate(old_pid);

    vl_pid new_pid = Start({"echo", "new output"});
    ASSERT_EQ(4242, new_pid);
    WaitThreadEnded(new_pid);
    EXPECT_EQ(0, vl_process_await(new_pid));

    Release("old");
    WaitThreadEnded(old_pid);
    EXPECT_EQ(0, vl_process_await(new_pid));
    EXPECT_EQ("new output", Output(new_pid));
    fake().forced_draw = -1;
}

TEST_F(ProcessTest, DrawSkipsNumbersInUse) {
    fake().forced_draw = 7;
    vl_pid first = Start({"block", "holder"});
    ASSERT_EQ(7, first);
    // The forced draw keeps handing out 7, which is running: after a few
    // draws the next free number is taken instead.
    vl_pid second = Start({"echo", "x"});
    EXPECT_NE(7, second);
    fake().forced_draw = -1;
    Release("holder");
    EXPECT_EQ(0, vl_process_await(first));
    EXPECT_EQ(0, vl_process_await(second));
    vl_process_close(first);
    vl_process_close(second);
}

// The draw on its own: it always ends, and says so when nothing is free.
TEST(ProcessNumberDraw, EndsWithAFreeNumberOrNone) {
    struct Case {
        const char* name;
        std::set<vl_pid> taken;
        uint32_t drawn;  // every draw gives this
        vl_pid expected;
    };
    std::set<vl_pid> all, all_but_one;
    for (vl_pid n = 0; n < 10000; ++n) {
        all.insert(n);
        if (n != 4321) all_but_one.insert(n);
    }
    std::set<vl_pid> tail_taken;
    for (vl_pid n = 9990; n < 10000; ++n) tail_taken.insert(n);
    const Case cases[] = {
        {"free at once", {}, 12345, 2345},
        {"all taken", all, 3, VL_PROCESS_NONE},
        {"one free number is found", all_but_one, 17, 4321},
        {"the search wraps past the end", tail_taken, 9995, 0},
    };
    static uint32_t drawn_value;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawn_value = c.drawn;
        int draws = 0;
        static int* draw_count;
        draw_count = &draws;
        auto draw = []() -> uint32_t {
            ++*draw_count;
            return drawn_value;
        };
        auto taken = [](vl_pid pid, void* userdata) {
            return static_cast<const std::set<vl_pid>*>(userdata)->count(pid) != 0;
        };
        std::set<vl_pid> taken_set = c.taken;
        EXPECT_EQ(c.expected, vl_process_draw_free_number(draw, 10000, taken, &taken_set));
        EXPECT_LE(draws, 64) << "the draw is bounded";
    }
}

// A finished command's number stays out of the draw until its caller closed
// it: otherwise a new command could replace the result before it was read.
TEST_F(ProcessTest, FinishedNumberIsReusedOnlyAfterClose) {
    {
        std::lock_guard<std::mutex> lock(fake().mutex);
        fake().draw_sequence = {55, 55, 56, 55};
    }
    vl_pid first = Start({"echo", "first"});
    ASSERT_EQ(55, first);
    WaitThreadEnded(first);
    vl_pid second = Start({"echo", "second"});
    EXPECT_EQ(56, second);
    EXPECT_EQ("first", Output(first));
    EXPECT_EQ(0, vl_process_await(first));
    vl_process_close(first);
    vl_process_close(second);
    vl_pid third = Start({"echo", "third"});
    EXPECT_EQ(55, third);
    EXPECT_EQ("third", Output(third));
    vl_process_close(third);
}

TEST_F(ProcessTest, TraceOfTheServerCommand) {
    testing::internal::CaptureStdout();
    vl_pid server = Start({"-s", "serial", "shell", "CLASSPATH=/data/local/tmp/vistle-server.jar",
                           "app_process", "/", "com.quillomark.vistle.Server"});
    WaitThreadEnded(server);
    vl_pid short_one = Start({"a", "b", "c", "d", "app_process"});
    WaitThreadEnded(short_one);
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              trace.find("> adb -s serial shell CLASSPATH=/data/local/tmp/vistle-server.jar "
                         "app_process / com.quillomark.vistle.Server\n"));
    EXPECT_NE(std::string::npos, trace.find("> thread: pid=" + std::to_string(server) +
                                            ", name=ADB-" + std::to_string(server) + " started.\n"));
    size_t first = trace.find("> vistle-server app_process started\n");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, trace.find("> vistle-server app_process started\n", first + 1))
        << "a command with fewer than 6 words never prints it";
    EXPECT_NE(std::string::npos, trace.find("> pid=" + std::to_string(short_one) + ", success=true\n"));
}

struct WatchProbe {
    std::atomic<int> calls{0};
};

void on_terminated(void* userdata) {
    static_cast<WatchProbe*>(userdata)->calls++;
}

const vl_process_watcher_callbacks kWatchCallbacks = {on_terminated};

TEST_F(ProcessTest, WatcherCallsBackOnceWhenTheCommandEnds) {
    vl_pid pid = Start({"block", "watched"});
    WatchProbe probe;
    struct vl_process_watcher watcher;
    ASSERT_TRUE(vl_process_watcher(&watcher, pid, &kWatchCallbacks, &probe));
    EXPECT_FALSE(vl_process_watcher_timedwait(&watcher, vl_tick_now() + VL_TICK_FROM_MS(20)));
    EXPECT_EQ(0, probe.calls.load());
    Release("watched");
    EXPECT_TRUE(vl_process_watcher_timedwait(&watcher, vl_tick_now() + VL_TICK_FROM_SEC(30)));
    vl_process_watcher_join(&watcher);
    EXPECT_EQ(1, probe.calls.load());
    vl_process_watcher_destroy(&watcher);
}

TEST_F(ProcessTest, ManyCommandsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string word = "w" + std::to_string(t) + "-" + std::to_string(i);
                const char* argv[] = {"adb", "echo", word.c_str(), nullptr};
                vl_pid pid;
                vl_process_start(argv, &pid);
                char buf[64];
                ssize_t r = vl_process_read_output(nullptr, pid, buf, sizeof(buf));
                if (r < 0 || std::string(buf, (size_t)r) != word) mismatches++;
                vl_process_close(pid);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, mismatches.load());
}

// Every copy of the words that a command made is freed once its thread ends
// (checked where the leak checker is built in).
TEST_F(ProcessTest, CommandsLeaveNoAllocationBehind) {
    for (int i = 0; i < 20; ++i) {
        vl_pid pid = Start({"echo", "some", "words", "to", "copy"});
        WaitThreadEnded(pid);
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

}  // namespace
