#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <deque>
#include <vector>

#include "Foundation/Clock.h"

namespace foundation {

// Why runInMode returned; the values are the platform's run-loop codes.
enum class RunLoopResult : int32_t {
    Finished = 1,       // the mode had nothing left that could wake it
    Stopped = 2,        // stop() was called during this run
    TimedOut = 3,       // the run's time was up
    HandledSource = 4,  // a posted task ran and the caller asked to return then
};

// Modes. Posted tasks (the main queue) belong to the common modes, default
// and tracking; a timer belongs to the common modes or to one mode of its own.
extern const char kRunLoopDefaultMode[];
extern const char kRunLoopTrackingMode[];
extern const char kRunLoopCommonModes[];

// The main thread's run loop: a queue of tasks and a set of timers that run
// on the main thread, inside runInMode. Runs nest: a task may itself call
// runInMode (a mirroring run's event loop inside a main-queue task, a stop
// loop inside that); stop() ends the innermost run only. No lock is held
// while a task runs, so tasks may post, cancel, stop and run freely.
class RunLoop {
  public:
    using Task = std::function<void()>;
    using TimerId = uint64_t;

    static RunLoop& main();

    // True on the process's initial thread, the one that runs main().
    static bool isMainThread();

    // Queues `task` for a later pass of a run in a common mode, after the
    // tasks queued before it. Any thread; never runs the task inline.
    void post(Task task);

    // As post, but the task runs only in a pass of an outermost run, one
    // that no task of this loop is inside (the application's own loop), and
    // waits in its place meanwhile. For work that holds the main thread for
    // long and runs this loop itself (a mirroring run): begun inside another
    // task's wait (a command that lets the screen settle, a stop loop), that
    // task could not return before the work ends. Any thread.
    void postOutermost(Task task);

    // True while the calling code runs inside a run that a task of this loop
    // began: a task started there would not let that task return until it
    // ends. Main thread.
    bool isNested() const;

    // Runs `task` once, in a pass of a run in `mode`, when `seconds` have
    // passed on the loop's clock. Timers that are due at the same time run
    // in the order they were added. Any thread.
    TimerId postAfter(double seconds, Task task, const std::string& mode = kRunLoopCommonModes);

    // Removes a timer that has not fired; false when there is none.
    bool cancel(TimerId timer);

    // The earliest deadline among the pending timers of any mode, on the
    // loop's clock; none without timers. Lets a manual clock be moved from
    // one due timer to the next, so each fires at its own time.
    std::optional<double> nextTimerDeadline() const;

    // Runs passes (due timers of the mode, then the tasks queued when the
    // pass began, when the mode is a common one) until `seconds` have passed
    // (0: one pass), stop() is called, a task ran while
    // `returnAfterSourceHandled` is set, or the mode has nothing left (no
    // timers and, for a mode that is not common, no task source). Timers do
    // not count as sources. Main thread only: elsewhere it logs and returns
    // Finished, as for a thread whose loop has nothing to run.
    RunLoopResult runInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled);

    // Ends the innermost active run with Stopped; no effect while none is
    // active. Any thread.
    void stop();

    // `wake` runs after every post, postAfter and stop (on the calling
    // thread, with no lock held), for a main thread that waits for other
    // events between short runs of this loop: a mirroring run waits for SDL
    // events. Empty removes it. Any thread.
    void setExternalWakeHandler(Task wake);

    // `observer` runs on the main thread after each pass of a run that ran
    // timers or tasks, before the run waits again (where the platform's
    // drawing commits what the pass changed). Not called again while it
    // runs. Empty removes it. Main thread.
    void setPassObserver(Task observer);

    // Whether tasks are queued that a pass of an outermost run would run.
    // Any thread.
    bool hasQueuedTasks() const;

    // Swaps the clock (tests: a ManualClock). Call it before adding timers:
    // the deadlines of pending timers are not converted. On a manual clock a
    // run for more than 0 s waits until work arrives or time is moved on, by
    // a task, a timer or another thread; tests that move time themselves
    // advance the clock and then run for 0 s to fire what has come due.
    void setClock(std::shared_ptr<Clock> clock);
    std::shared_ptr<Clock> clock() const;

  private:
    struct Timer {
        double deadline;
        std::string mode;
        Task task;
    };
    struct QueuedTask {
        uint64_t sequence;
        Task task;
        bool outermost_only = false;
    };
    struct ActiveRun {
        bool stopped = false;
    };

    RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // All of these expect mutex_ held.
    bool timerMatches(const Timer& timer, const std::string& mode) const;
    bool hasTimers(const std::string& mode) const;
    std::map<TimerId, Timer>::iterator nextTimer(const std::string& mode);
    bool fireDueTimers(std::unique_lock<std::mutex>& lock, const std::string& mode, double now);
    bool runQueuedTasks(std::unique_lock<std::mutex>& lock);
    // The first queued task that a pass of the innermost run may take.
    std::deque<QueuedTask>::iterator nextRunnableTask();
    void enqueue(Task task, bool outermostOnly);
    // Calls the external wake handler; mutex_ not held.
    void wakeExternal();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Clock> clock_;
    int wake_handler_ = 0;
    std::deque<QueuedTask> tasks_;
    uint64_t next_sequence_ = 0;
    std::map<TimerId, Timer> timers_;  // by id, so in the order added
    TimerId next_timer_ = 1;
    std::vector<ActiveRun*> runs_;  // innermost last
    std::shared_ptr<const Task> external_wake_;
    std::shared_ptr<const Task> pass_observer_;
    bool in_pass_observer_ = false;  // main thread only
};

// Queues `task` on the main run loop without waiting for it (also when called
// on the main thread).
void performOnMain(RunLoop::Task task);

// Runs `task` now when called on the main thread, else queues it there: for
// work that must happen in the task that found it due, with nothing (a
// cancel, say) let in between.
void performOnMainAtOnce(RunLoop::Task task);

// How a hop to the main thread goes: queued always, or at once when the
// caller is on the main thread already.
enum class MainHop { Queued, AtOnce };

// Runs `work` on the main thread with the object `weak` points to, as `hop`
// says, unless the object is gone by then (a screen closed meanwhile).
template <class T>
void performOnMainWith(std::weak_ptr<T> weak, std::function<void(T&)> work, MainHop hop = MainHop::Queued) {
    RunLoop::Task task = [weak = std::move(weak), work = std::move(work)] {
        if (std::shared_ptr<T> target = weak.lock()) {
            work(*target);
        }
    };
    if (hop == MainHop::AtOnce) {
        performOnMainAtOnce(std::move(task));
    } else {
        performOnMain(std::move(task));
    }
}

}  // namespace foundation
