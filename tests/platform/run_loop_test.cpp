/*
 * Checks RunLoop::main(): modes, posted tasks, timers, stop, nested runs, outermost tasks, the
 * pass observer, the external wake handler and the main-thread helpers. Most tests install a
 * ManualClock so that timers fire only when the test advances time, and the latency and thread
 * tests switch back to the real clock. Every test shares the one main loop, so clocks, observers
 * and handlers set by one test stay in place until another replaces them. The result-code table
 * drains leftover tasks and cancels leftover timers between its cases.
 */
#include "Foundation/RunLoop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Clock.h"

using foundation::kRunLoopCommonModes;
using foundation::kRunLoopDefaultMode;
using foundation::kRunLoopTrackingMode;
using foundation::ManualClock;
using foundation::RunLoop;
using foundation::RunLoopResult;

namespace {

const char kOwnMode[] = "test.own-mode";

// The main loop on a fresh manual clock at 0.
std::shared_ptr<ManualClock> useManualClock() {
    // Replaces the main loop's clock. The returned pointer lets the caller advance the same clock.
    auto clock = std::make_shared<ManualClock>();
    RunLoop::main().setClock(clock);
    return clock;
}

// One row of the result-code table. mode, seconds and returnAfterSourceHandled are passed to
// runInMode, and its result and the count of work that ran are compared with expected and
// expectedRan.
struct Case {
    const char* name;
    // Prepares the loop; `ran` counts the tasks and timers of the case.
    std::function<void(RunLoop&, ManualClock&, int& ran, std::vector<RunLoop::TimerId>& timers)> setUp;
    const char* mode;
    double seconds;
    bool returnAfterSourceHandled;
    RunLoopResult expected;
    int expectedRan;
};

}  // namespace

TEST(RunLoopTest, ResultCodes) {
    const Case cases[] = {
        {"a mode with neither task source nor timers is finished at once",
         [](RunLoop&, ManualClock&, int&, auto&) {}, kOwnMode, 10, false, RunLoopResult::Finished, 0},
        {"a timer of its own mode fires, then nothing is left: finished",
         [](RunLoop& loop, ManualClock& clock, int& ran, auto&) {
             // The 0 s timer moves the clock to 2, which makes the 2 s timer due in the same run.
             // Once both have fired, kOwnMode has nothing left, so the run ends Finished long
             // before its 10 s.
             loop.postAfter(0, [&] { clock.advance(2); }, kOwnMode);
             loop.postAfter(2, [&] { ++ran; }, kOwnMode);
         },
         kOwnMode, 10, false, RunLoopResult::Finished, 1},
        {"a posted task with return-after-source-handled: handled source",
         [](RunLoop& loop, ManualClock&, int& ran, auto&) { loop.post([&] { ++ran; }); },
         kRunLoopDefaultMode, 10, true, RunLoopResult::HandledSource, 1},
        {"tasks are not a reason to return without the flag: timed out",
         [](RunLoop& loop, ManualClock& clock, int& ran, auto&) {
             // Both tasks run, and the second moves the clock 10 s past the 5 s limit. Without the
             // flag, handling tasks does not end the run, so it ends TimedOut.
             loop.post([&] { ++ran; });
             loop.post([&] { ++ran; clock.advance(10); });
         },
         kRunLoopDefaultMode, 5, false, RunLoopResult::TimedOut, 2},
        {"a timer is not a source: it fires and the run goes on to its time-out",
         [](RunLoop& loop, ManualClock& clock, int& ran, auto&) {
             // The first timer moves time to 1 s, and the 1 s timer then fires and moves it to 11
             // s. The flag is set, but timers do not count as sources, so the run ends TimedOut
             // with one count.
             loop.postAfter(0, [&] { clock.advance(1); });
             loop.postAfter(1, [&] { ++ran; clock.advance(10); });
         },
         kRunLoopDefaultMode, 5, true, RunLoopResult::TimedOut, 1},
        {"stop from a task: stopped",
         [](RunLoop& loop, ManualClock&, int& ran, auto&) { loop.post([&] { ++ran; loop.stop(); }); },
         kRunLoopDefaultMode, 10, false, RunLoopResult::Stopped, 1},
        {"stop from a timer of the tracking mode: stopped",
         [](RunLoop& loop, ManualClock&, int& ran, auto&) {
             // A timer of the tracking mode fires in a tracking-mode run, and stop inside it makes
             // that run return Stopped.
             loop.postAfter(0, [&] { ++ran; loop.stop(); }, kRunLoopTrackingMode);
         },
         kRunLoopTrackingMode, 10, false, RunLoopResult::Stopped, 1},
        {"nothing to do for 0 s: timed out after one pass",
         [](RunLoop&, ManualClock&, int&, auto&) {}, kRunLoopDefaultMode, 0, true, RunLoopResult::TimedOut, 0},
        {"a task within 0 s with the flag: handled source",
         [](RunLoop& loop, ManualClock&, int& ran, auto&) { loop.post([&] { ++ran; }); },
         kRunLoopDefaultMode, 0, true, RunLoopResult::HandledSource, 1},
        {"posted tasks run in the tracking mode too",
         [](RunLoop& loop, ManualClock&, int& ran, auto&) { loop.post([&] { ++ran; }); },
         kRunLoopTrackingMode, 0, true, RunLoopResult::HandledSource, 1},
        {"a timer of another mode does not fire",
         [](RunLoop& loop, ManualClock&, int& ran, auto& timers) {
             // The id is kept so the cleanup below can cancel the timer. Otherwise it would stay
             // armed on the shared loop and fire in a later tracking-mode run.
             timers.push_back(loop.postAfter(0, [&] { ++ran; }, kRunLoopTrackingMode));
         },
         kRunLoopDefaultMode, 0, false, RunLoopResult::TimedOut, 0},
        {"a task posted to the main queue does not run in a mode of its own",
         [](RunLoop& loop, ManualClock&, int& ran, auto& timers) {
             // The posted task is not taken in kOwnMode, so it stays queued and the count stays 0.
             // The two kOwnMode timers keep the mode from being empty, so the 0 s run ends
             // TimedOut instead of Finished. The drain below later runs the task in the default
             // mode.
             loop.post([&] { ++ran; });
             timers.push_back(loop.postAfter(0, [] {}, kOwnMode));
             timers.push_back(loop.postAfter(1, [] {}, kOwnMode));
         },
         kOwnMode, 0, true, RunLoopResult::TimedOut, 0},
    };
    RunLoop& loop = RunLoop::main();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = useManualClock();
        int ran = 0;
        std::vector<RunLoop::TimerId> timers;
        c.setUp(loop, *clock, ran, timers);
        EXPECT_EQ(loop.runInMode(c.mode, c.seconds, c.returnAfterSourceHandled), c.expected);
        EXPECT_EQ(ran, c.expectedRan);
        // Leave nothing behind for the next case.
        for (RunLoop::TimerId timer : timers) {
            loop.cancel(timer);
        }
        // Runs 0 s default-mode passes until one handles no source, which empties the tasks a case
        // left queued.
        while (loop.runInMode(kRunLoopDefaultMode, 0, true) == RunLoopResult::HandledSource) {
        }
    }
}

TEST(RunLoopTest, StopOutsideAnyRunHasNoEffect) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    // stop with no run in progress is not remembered, so the next run times out as usual instead
    // of returning Stopped.
    loop.stop();
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, false), RunLoopResult::TimedOut);
}

TEST(RunLoopTest, ThePassObserverRunsAfterPassesThatDidWorkAndNeverInsideItself) {
    RunLoop& loop = RunLoop::main();
    auto clock = useManualClock();
    std::vector<std::string> order;
    // The observer runs after a pass that ran a task or a timer. The run it starts itself does not
    // call it again, which is why "nested" appears once and not endlessly.
    loop.setPassObserver([&] {
        order.push_back("observer");
        // Work the observer queues and runs itself does not call it again.
        loop.post([&] { order.push_back("nested"); });
        loop.runInMode(kRunLoopDefaultMode, 0, false);
    });
    EXPECT_FALSE(loop.hasQueuedTasks());
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, false), RunLoopResult::TimedOut);
    // The empty pass ran nothing, so the observer was not called.
    EXPECT_TRUE(order.empty()) << "a pass that ran nothing";

    loop.post([&] { order.push_back("task"); });
    EXPECT_TRUE(loop.hasQueuedTasks());
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(order, (std::vector<std::string>{"task", "observer", "nested"}));
    EXPECT_FALSE(loop.hasQueuedTasks());

    order.clear();
    loop.postAfter(1, [&] { order.push_back("timer"); });
    clock->advance(1);
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "observer", "nested"}));
    // Cleared because the main loop is shared with the tests that follow.
    loop.setPassObserver(nullptr);
}

TEST(RunLoopTest, TasksRunInOrderAndTasksPostedDuringAPassWaitForTheNext) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("a");
        loop.post([&] { order.push_back("c"); });
    });
    loop.post([&] { order.push_back("b"); });
    // A pass takes only the tasks queued when it starts. "a" and "b" run, the flag ends the run,
    // and "c", posted during the pass, waits for the next run.
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, true), RunLoopResult::HandledSource);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, true), RunLoopResult::HandledSource);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RunLoopTest, NestedRunsStopOnlyTheInnermost) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    std::vector<std::string> events;
    RunLoopResult inner = RunLoopResult::Finished;
    loop.post([&] {
        events.push_back("outer task begins");
        loop.post([&] {
            events.push_back("inner task");
            loop.stop();
        });
        // A run started inside a task nests on the same loop. stop from the inner task ends only
        // this inner run, and the outer task then goes on.
        inner = loop.runInMode(kRunLoopDefaultMode, 10, false);
        events.push_back("outer task ends");
    });
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 10, true), RunLoopResult::HandledSource);
    EXPECT_EQ(inner, RunLoopResult::Stopped);
    EXPECT_EQ(events, (std::vector<std::string>{"outer task begins", "inner task", "outer task ends"}));
}

// A task that must not run inside another task's wait (a mirroring run)
// waits while the runs that take tasks are nested, and the tasks after it go
// on; the outermost run takes it.
TEST(RunLoopTest, AnOutermostTaskWaitsOutNestedRunsAndKeepsItsPlace) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    std::vector<std::string> events;
    bool nested_inside = false;
    loop.post([&] {
        events.push_back("command begins");
        // postOutermost queues a task that only an outermost run takes. The task posted after it
        // still runs in the nested runs, where isNested is true.
        loop.postOutermost([&] { events.push_back("outermost"); });
        loop.post([&] {
            events.push_back("after it");
            nested_inside = loop.isNested();
        });
        // The command lets the screen settle: passes of 0 s until quiet.
        for (int quiet = 0; quiet < 2;) {
            // quiet counts passes in a row that handled no source, and two end the loop. For
            // example, the first pass runs "after it" and sets 0, then two empty passes reach 2.
            // The outermost task never counts as handled here.
            quiet = loop.runInMode(kRunLoopDefaultMode, 0, true) == RunLoopResult::HandledSource ? 0 : quiet + 1;
        }
        // A nested run with only that task queued handles no source.
        EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, false), RunLoopResult::TimedOut);
        events.push_back("command ends");
    });
    EXPECT_FALSE(loop.isNested());
    // The outer pass takes only the command, which was queued at its start. The outermost task was
    // posted during that pass, so it is still queued when this run returns.
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, false), RunLoopResult::TimedOut);
    EXPECT_TRUE(nested_inside);
    EXPECT_EQ(events, (std::vector<std::string>{"command begins", "after it", "command ends"}));
    EXPECT_TRUE(loop.hasQueuedTasks()) << "the outermost task counts as queued for the outermost run";
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, true), RunLoopResult::HandledSource);
    EXPECT_EQ(events.back(), "outermost");
    EXPECT_FALSE(loop.hasQueuedTasks());
}

// The pair through which screens take news: at once on the main thread,
// queued from elsewhere; and with a weakly held screen, nothing once it is gone.
TEST(RunLoopTest, MainHopsRunAtOnceOrQueuedAndSkipAGoneTarget) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    auto screen = std::make_shared<std::vector<std::string>>();
    std::weak_ptr<std::vector<std::string>> weak = screen;
    auto note = [](std::string text) {
        return std::function<void(std::vector<std::string>&)>([text](std::vector<std::string>& s) { s.push_back(text); });
    };
    // AtOnce on the main thread runs the call right away, while the default hop queues it even
    // there.
    foundation::performOnMainWith(weak, note("at once"), foundation::MainHop::AtOnce);
    foundation::performOnMainWith(weak, note("queued"));
    EXPECT_EQ(*screen, (std::vector<std::string>{"at once"}));
    // From another thread AtOnce cannot run at once, so the call is queued behind "queued".
    std::thread([&] { foundation::performOnMainWith(weak, note("from a thread"), foundation::MainHop::AtOnce); })
            .join();
    EXPECT_EQ(*screen, (std::vector<std::string>{"at once"}));
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(*screen, (std::vector<std::string>{"at once", "queued", "from a thread"}));

    foundation::performOnMainWith(weak, note("too late"));
    std::vector<std::string> seen = *screen;
    // The last strong reference goes before the queued call runs. The call still counts as a
    // handled source, but it skips the gone vector, and seen was copied beforehand.
    screen.reset();
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, true), RunLoopResult::HandledSource);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(RunLoopTest, AStopLoopInsideAnEventLoopInsideAMainQueueTask) {
    // A main-queue task runs a mirroring run's event loop of short runs; a
    // timer in it (a tap on the menu bar) starts a stop loop of 0.01 s runs
    // that waits for a status that another thread sets.
    RunLoop& loop = RunLoop::main();
    // The real clock is used because the stop loop depends on a status that another thread sets
    // while time passes.
    loop.setClock(foundation::realClock());
    std::atomic<bool> stop_loop_started{false};
    std::atomic<bool> stopped_status{false};
    bool quit_event_loop = false;
    int stop_loop_slices = 0;
    int event_loop_slices_after_stop = 0;
    std::vector<RunLoopResult> stop_loop_results;
    std::thread client([&] {
        while (!stop_loop_started) {
            std::this_thread::yield();
        }
        stopped_status = true;
    });
    loop.post([&] {
        // This timer fires in one of the event loop's 0.01 s runs. Nested inside it, the stop loop
        // runs 0.01 s slices until the client thread sets stopped_status, then ends the event
        // loop.
        loop.postAfter(0.02, [&] {
            stop_loop_started = true;
            while (!stopped_status) {
                ++stop_loop_slices;
                stop_loop_results.push_back(loop.runInMode(kRunLoopDefaultMode, 0.01, false));
            }
            quit_event_loop = true;
        });
        while (!quit_event_loop) {
            loop.runInMode(kRunLoopDefaultMode, 0.01, true);
        }
        ++event_loop_slices_after_stop;
    });
    // The outer run returns HandledSource once the whole main-queue task, event loop included, has
    // finished.
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 30, true), RunLoopResult::HandledSource);
    client.join();
    EXPECT_TRUE(stopped_status);
    EXPECT_EQ(event_loop_slices_after_stop, 1);
    for (RunLoopResult result : stop_loop_results) {
        // With nothing else to do, each 0.01 s slice of the stop loop must end TimedOut.
        EXPECT_EQ(result, RunLoopResult::TimedOut);
    }
}

TEST(RunLoopTest, ManualClockTimersFireInDeadlineOrderThenOrderAdded) {
    RunLoop& loop = RunLoop::main();
    auto clock = useManualClock();
    std::vector<std::string> fired;
    loop.postAfter(3, [&] { fired.push_back("3s"); });
    loop.postAfter(1, [&] { fired.push_back("1s first"); });
    RunLoop::TimerId cancelled = loop.postAfter(2, [&] { fired.push_back("2s cancelled"); });
    loop.postAfter(1, [&] { fired.push_back("1s second"); });
    // Deadlines are 1, 2 and 3 s, and timers with the same deadline keep the order they were added
    // in.
    loop.postAfter(2, [&] { fired.push_back("2s"); });

    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_TRUE(fired.empty());
    // At 0.999 s nothing is due. At exactly 1 s both 1 s timers fire in the order added.
    clock->advance(0.999);
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_TRUE(fired.empty());
    clock->advance(0.001);
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s first", "1s second"}));
    // cancel returns true only while the timer is still pending, so the second call returns false.
    EXPECT_TRUE(loop.cancel(cancelled));
    EXPECT_FALSE(loop.cancel(cancelled));
    clock->advance(5);
    // At 6 s "2s" and then "3s" fire, and the cancelled timer never does.
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s first", "1s second", "2s", "3s"}));
}

TEST(RunLoopTest, ATimerAddedByATimerWaitsForTheNextPass) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    int rearmed = 0;
    // rearm refers to itself by reference, so it must stay alive for as long as the copies it
    // posts can run.
    std::function<void()> rearm = [&] {
        if (++rearmed < 3) {
            loop.postAfter(0, rearm);
        }
    };
    loop.postAfter(0, rearm);
    // A timer added by a timer waits for the next pass even when it is due at once, so each 0 s
    // run fires one and the count goes 1, 2, 3.
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(rearmed, 1);
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(rearmed, 2);
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(rearmed, 3);
}

TEST(RunLoopTest, AdvancingTheManualClockFromAnotherThreadWakesAWaitingRun) {
    RunLoop& loop = RunLoop::main();
    auto clock = useManualClock();
    bool fired = false;
    loop.postAfter(5, [&] { fired = true; });
    std::atomic<bool> waiting{false};
    // The 0 s timer fires in the first pass, which tells the advancer that the run has started
    // before it moves time.
    loop.postAfter(0, [&] { waiting = true; });
    std::thread advancer([&] {
        while (!waiting) {
            std::this_thread::yield();
        }
        // The first advance makes the 5 s timer due, and the second reaches the 10 s limit. Each
        // must wake the waiting run, which then ends TimedOut without waiting in real time.
        clock->advance(5);
        clock->advance(5);
    });
    RunLoopResult result = loop.runInMode(kRunLoopDefaultMode, 10, false);
    advancer.join();
    EXPECT_EQ(result, RunLoopResult::TimedOut);
    EXPECT_TRUE(fired);
}

TEST(RunLoopTest, PostsFromOtherThreadsWakeAWaitingRunWithinMilliseconds) {
    using Clock = std::chrono::steady_clock;
    RunLoop& loop = RunLoop::main();
    loop.setClock(foundation::realClock());
    Clock::duration slowest{};
    for (int round = 0; round < 100; ++round) {
        std::atomic<bool> passed_once{false};
        // The timer fires on the run's first pass, just before the run starts waiting. Each
        // round's post therefore lands while the run is about to sleep or already asleep.
        loop.postAfter(0, [&] { passed_once = true; });  // the run is about to wait
        Clock::time_point posted{};
        Clock::time_point ran{};
        std::thread poster([&] {
            while (!passed_once) {
                std::this_thread::yield();
            }
            posted = Clock::now();
            loop.post([&] { ran = Clock::now(); });
        });
        // A lost wake-up would show as a run that waits out its 30 s.
        RunLoopResult result = loop.runInMode(kRunLoopDefaultMode, 30, true);
        poster.join();
        ASSERT_EQ(result, RunLoopResult::HandledSource);
        // Each round's wake time is measured from just before post until the task ran, and the
        // slowest of the 100 rounds is kept.
        slowest = std::max(slowest, ran - posted);
    }
    // Generous for loaded machines and sanitizers; typically tens of microseconds.
    EXPECT_LT(slowest, std::chrono::seconds(2));
    // RecordProperty adds the value to the test's XML report.
    RecordProperty("slowest_wake_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

TEST(RunLoopTest, ManyThreadsPostAndEachThreadsOrderHolds) {
    RunLoop& loop = RunLoop::main();
    loop.setClock(foundation::realClock());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // seen and total change only inside tasks on the main thread, so they need no
                // lock.
                loop.post([&, t, i] {
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    while (total < kThreads * kPerThread) {
        // A 30 s run with no task to take would mean a lost post, so TimedOut fails the test.
        ASSERT_NE(loop.runInMode(kRunLoopDefaultMode, 30, true), RunLoopResult::TimedOut);
    }
    for (auto& poster : posters) {
        poster.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
}

TEST(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
    RunLoop& loop = RunLoop::main();
    loop.setClock(foundation::realClock());
    std::atomic<bool> running{false};
    // The 0 s timer shows that the run is under way before the other thread calls stop.
    loop.postAfter(0, [&] { running = true; });
    std::thread stopper([&] {
        while (!running) {
            std::this_thread::yield();
        }
        loop.stop();
    });
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 30, false), RunLoopResult::Stopped);
    stopper.join();
}

TEST(RunLoopTest, MainThreadIsTheProcessesFirstThread) {
    EXPECT_TRUE(RunLoop::isMainThread());
    bool on_main = true;
    RunLoopResult off_main_result = RunLoopResult::Stopped;
    std::thread other([&] {
        on_main = RunLoop::isMainThread();
        // On a thread other than the first, running the main loop returns Finished instead of
        // running anything.
        off_main_result = RunLoop::main().runInMode(kRunLoopDefaultMode, 10, false);
    });
    other.join();
    EXPECT_FALSE(on_main);
    EXPECT_EQ(off_main_result, RunLoopResult::Finished);
}

TEST(RunLoopTest, PerformOnMainQueuesEvenOnTheMainThread) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    bool ran = false;
    // Even on the main thread the call is queued, and only the next run executes it.
    foundation::performOnMain([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop.runInMode(kRunLoopDefaultMode, 0, true), RunLoopResult::HandledSource);
    EXPECT_TRUE(ran);
}

TEST(RunLoopTest, CommonModeTimersFireInBothCommonModes) {
    RunLoop& loop = RunLoop::main();
    useManualClock();
    int fired = 0;
    // A timer added for the common modes fires in a tracking-mode run. The plain timer added next
    // fires in the default mode.
    loop.postAfter(0, [&] { ++fired; }, kRunLoopCommonModes);
    loop.runInMode(kRunLoopTrackingMode, 0, false);
    loop.postAfter(0, [&] { ++fired; });
    loop.runInMode(kRunLoopDefaultMode, 0, false);
    EXPECT_EQ(fired, 2);
}

TEST(RunLoopTest, ExternalWakeHandlerRunsAfterPostPostAfterAndStopUntilRemoved) {
    RunLoop& loop = RunLoop::main();
    std::atomic<int> wakes{0};
    loop.setExternalWakeHandler([&] { ++wakes; });
    loop.post([] {});
    std::thread([&] { loop.postAfter(5, [] {}); }).join();
    loop.stop();
    // One wake for each of post, postAfter from another thread, and stop, which makes 3.
    EXPECT_EQ(wakes.load(), 3);

    // A handler may post to the loop itself: it runs with no lock held.
    loop.setExternalWakeHandler([&] {
        // The post below makes wake 4, and that wake's own post makes wake 5, so a single post
        // brings the count to 5.
        if (++wakes == 4) loop.post([] {});
    });
    loop.post([] {});
    EXPECT_EQ(wakes.load(), 5);

    loop.setExternalWakeHandler(nullptr);
    loop.post([] {});
    // Once the handler is cleared, posts no longer call it.
    EXPECT_EQ(wakes.load(), 5);
}
