// The frame rate counter: one log line per second on a 1-second grid, the
// skipped frames beside the rendered ones, and one thread reused across stop
// and start.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "fps_counter.h"
#include "log_capture.h"

namespace {

constexpr vl_tick kStart = VL_TICK_FROM_SEC(1000);
// Atomic because the counter's own thread may call now while the test thread moves the clock.
std::atomic<vl_tick> fake_time{kStart};

vl_tick fake_now(void) {
    return fake_time.load();
}

void set_time(vl_tick t) {
    fake_time.store(t);
}

// Threads of this process named "vistle-fps" (a new thread names itself).
int count_fps_threads() {
    // Entries such as "." and ".." have no comm file, so getline fails on them and they are not
    // counted.
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "vistle-fps") {
            ++n;
        }
    }
    closedir(dir);
    return n;
}

// Polls for up to 10 s because a thread names itself only once it runs. It returns the last count,
// so a timeout shows up as a mismatch in the caller's EXPECT.
int fps_threads(int expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = count_fps_threads();
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = count_fps_threads();
    }
    return n;
}

class FpsCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_time(kStart);
        ASSERT_TRUE(vl_fps_counter_init(&counter_));
        // Set after init and before any start, so every interval these tests check is measured on
        // the fake clock.
        counter_.now = fake_now;
    }
    void TearDown() override {
        // Interrupt, join, destroy in this order. The same sequence also runs after a test that
        // never started the counter.
        vl_fps_counter_interrupt(&counter_);
        vl_fps_counter_join(&counter_);
        vl_fps_counter_destroy(&counter_);
    }

    // Each call may run the per-second check before counting. Rendered frames are always added
    // before skipped ones.
    void add(unsigned rendered, unsigned skipped) {
        for (unsigned i = 0; i < rendered; ++i) {
            vl_fps_counter_add_rendered_frame(&counter_);
        }
        for (unsigned i = 0; i < skipped; ++i) {
            vl_fps_counter_add_skipped_frame(&counter_);
        }
    }

    // Matches rate lines only: "FPS counter started" and "stopped" do not contain the lowercase "
    // fps".
    size_t rate_lines() { return log_.count_containing(" fps"); }

    LogCapture log_;
    vl_fps_counter counter_;
};

// 30 frames at the start. At +999 ms the check finds no full second, then counts 1 skipped frame.
// At +1 s the rendered frame first logs 30 rendered + 1 skipped, and only then is counted.
TEST_F(FpsCounterTest, LogsRenderedFramesAfterOneSecond) {
    ASSERT_TRUE(vl_fps_counter_start(&counter_));
    add(30, 0);
    set_time(kStart + VL_TICK_FROM_MS(999));
    add(0, 0);
    vl_fps_counter_add_skipped_frame(&counter_);  // checks, then counts
    EXPECT_EQ(rate_lines(), 0u);
    set_time(kStart + VL_TICK_FROM_SEC(1));
    vl_fps_counter_add_rendered_frame(&counter_);
    EXPECT_EQ(log_.count("30 fps (+1 frames skipped)"), 1u);
    EXPECT_EQ(rate_lines(), 1u);
}

TEST_F(FpsCounterTest, TableOfRates) {
    struct Case {
        unsigned rendered, skipped;
        const char* line;
    } cases[] = {
        {30, 0, "30 fps"},
        {30, 5, "30 fps (+5 frames skipped)"},
        {0, 0, "0 fps"},
        {0, 2, "0 fps (+2 frames skipped)"},
        {60, 0, "60 fps"},
    };
    vl_tick t = kStart;
    ASSERT_TRUE(vl_fps_counter_start(&counter_));
    // Stop and start after each case, so the next case's counts begin from zero at the new t.
    for (const Case& c : cases) {
        add(c.rendered, c.skipped);
        t += VL_TICK_FROM_SEC(1);
        set_time(t);
        vl_fps_counter_add_rendered_frame(&counter_);  // logged, then counted in the next second
        EXPECT_EQ(log_.count(c.line), 1u) << c.line;
        vl_fps_counter_stop(&counter_);
        ASSERT_TRUE(vl_fps_counter_start(&counter_));  // a fresh second from t
    }
}

// Starting at 0 s with no frames, the first frame at 3.5 s gives one "0 fps" line for the whole
// gap, not three. The next second still ends at 4 s, not 4.5 s. The frames at 3.5 s and 3.999 s
// then make "2 fps".
TEST_F(FpsCounterTest, SilentStretchLogsOnceAndStaysOnTheGrid) {
    ASSERT_TRUE(vl_fps_counter_start(&counter_));
    set_time(kStart + VL_TICK_FROM_MS(3500));
    vl_fps_counter_add_rendered_frame(&counter_);
    EXPECT_EQ(rate_lines(), 1u);
    EXPECT_EQ(log_.count("0 fps"), 1u);
    set_time(kStart + VL_TICK_FROM_MS(3999));
    vl_fps_counter_add_rendered_frame(&counter_);
    EXPECT_EQ(rate_lines(), 1u);
    set_time(kStart + VL_TICK_FROM_SEC(4));
    vl_fps_counter_add_rendered_frame(&counter_);
    EXPECT_EQ(rate_lines(), 2u);
    EXPECT_EQ(log_.count("2 fps"), 1u);
}

// Frames added before the first start and after the stop leave no rate line; only the started and
// stopped messages appear.
TEST_F(FpsCounterTest, FramesAreNotCountedWhileStopped) {
    add(10, 10);
    set_time(kStart + VL_TICK_FROM_SEC(5));
    add(10, 10);
    EXPECT_EQ(rate_lines(), 0u);
    EXPECT_FALSE(vl_fps_counter_is_started(&counter_));

    ASSERT_TRUE(vl_fps_counter_start(&counter_));
    EXPECT_TRUE(vl_fps_counter_is_started(&counter_));
    vl_fps_counter_stop(&counter_);
    EXPECT_FALSE(vl_fps_counter_is_started(&counter_));
    add(10, 10);
    set_time(kStart + VL_TICK_FROM_SEC(10));
    add(10, 10);
    EXPECT_EQ(rate_lines(), 0u);
    EXPECT_EQ(log_.count("FPS counter started"), 1u);
    EXPECT_EQ(log_.count("FPS counter stopped"), 1u);
}

// Three stop/start cycles keep the same SDL thread, and only one "vistle-fps" thread ever exists.
TEST_F(FpsCounterTest, StopAndStartReuseTheThread) {
    EXPECT_EQ(fps_threads(0), 0);
    ASSERT_TRUE(vl_fps_counter_start(&counter_));
    SDL_Thread* first = counter_.thread.thread;
    EXPECT_EQ(fps_threads(1), 1);
    for (int i = 0; i < 3; ++i) {
        vl_fps_counter_stop(&counter_);
        ASSERT_TRUE(vl_fps_counter_start(&counter_));
    }
    EXPECT_EQ(counter_.thread.thread, first);
    EXPECT_EQ(fps_threads(1), 1);
}

TEST_F(FpsCounterTest, InterruptAndJoinWithoutStartDoNothing) {
    vl_fps_counter_interrupt(&counter_);
    vl_fps_counter_join(&counter_);
    EXPECT_EQ(fps_threads(0), 0);
}

// Real clock, no fake now; 20 s leaves room for a slow machine.
TEST(FpsCounterThreadTest, TheThreadLogsEverySecondOnItsOwn) {
    LogCapture log;
    vl_fps_counter counter;
    ASSERT_TRUE(vl_fps_counter_init(&counter));
    ASSERT_TRUE(vl_fps_counter_start(&counter));
    for (int i = 0; i < 3; ++i) {
        vl_fps_counter_add_rendered_frame(&counter);
    }
    // Nothing but the counter's own thread checks the interval here.
    EXPECT_TRUE(log.wait_for("3 fps", std::chrono::seconds(20)));
    // Stopped while the thread waits for the next second, then interrupted.
    vl_fps_counter_stop(&counter);
    // The interrupt wakes the stopped thread out of its wait, so the join can return.
    vl_fps_counter_interrupt(&counter);
    vl_fps_counter_join(&counter);
    vl_fps_counter_destroy(&counter);
}

}  // namespace
