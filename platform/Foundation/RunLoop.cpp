/*
 * Implements a main-thread run loop in which one mutex guards the queued tasks, the timer map and
 * the stack of active runs. Any thread may post tasks or timers or stop a run; each such call
 * notifies wake_ and then the external wake handler. runInMode, on the main thread only, repeats a
 * pass: it fires due timers, runs queued tasks, calls the pass observer and checks whether to
 * return. It then waits on the clock until the next timer or its deadline. Nested runs push onto
 * runs_, and postOutermost tasks wait for the outermost run.
 */
#include "Foundation/RunLoop.h"

#include <unistd.h>

#include <algorithm>

#include "Foundation/Log.h"

namespace foundation {

const char kRunLoopDefaultMode[] = "kCFRunLoopDefaultMode";
const char kRunLoopTrackingMode[] = "UITrackingRunLoopMode";
const char kRunLoopCommonModes[] = "kCFRunLoopCommonModes";

namespace {

// Queued tasks run only in these two modes; a timer added for kRunLoopCommonModes fires in either
// of them.
bool isCommonMode(const std::string& mode) {
    return mode == kRunLoopDefaultMode || mode == kRunLoopTrackingMode;
}

// Runs `task` with the loop's lock released; the lock is held again when it
// returns or throws.
void runUnlocked(std::unique_lock<std::mutex>& lock, RunLoop::Task& task) {
    lock.unlock();
    try {
        task();
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
}

}  // namespace

RunLoop& RunLoop::main() {
    // Never destroyed: threads may still post to it while the process exits.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

bool RunLoop::isMainThread() {
    return gettid() == getpid();
}

RunLoop::RunLoop() {
    setClock(realClock());
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    // Registered outside mutex_: a clock's wake handlers take mutex_.
    int handler = clock->addWakeHandler([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    });
    std::shared_ptr<Clock> old_clock;
    int old_handler = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old_clock = std::move(clock_);
        old_handler = wake_handler_;
        clock_ = std::move(clock);
        wake_handler_ = handler;
        wake_.notify_all();
    }
    // Removed after the lock is released, because removeWakeHandler waits out a running handler
    // and that handler takes mutex_.
    if (old_clock) {
        old_clock->removeWakeHandler(old_handler);
    }
}

std::shared_ptr<Clock> RunLoop::clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
}

void RunLoop::post(Task task) {
    enqueue(std::move(task), false);
}

void RunLoop::postOutermost(Task task) {
    enqueue(std::move(task), true);
}

void RunLoop::enqueue(Task task, bool outermostOnly) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back({next_sequence_++, std::move(task), outermostOnly});
        wake_.notify_all();
    }
    wakeExternal();
}

bool RunLoop::isNested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size() > 1;
}

RunLoop::TimerId RunLoop::postAfter(double seconds, Task task, const std::string& mode) {
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = next_timer_++;
        // Deadlines are in the clock's seconds, and a negative delay counts as zero: at now 10.0,
        // a delay of 2.5 gives 12.5.
        timers_.emplace(id, Timer{clock_->now() + std::max(seconds, 0.0), mode, std::move(task)});
        wake_.notify_all();
    }
    wakeExternal();
    return id;
}

void RunLoop::setExternalWakeHandler(Task wake) {
    // Held by shared_ptr so wakeExternal can call its copy outside the lock even if the handler is
    // replaced meanwhile.
    auto handler = wake ? std::make_shared<const Task>(std::move(wake)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    external_wake_ = std::move(handler);
}

void RunLoop::wakeExternal() {
    std::shared_ptr<const Task> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = external_wake_;
    }
    if (handler) {
        (*handler)();
    }
}

bool RunLoop::cancel(TimerId timer) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.erase(timer) > 0;
}

std::optional<double> RunLoop::nextTimerDeadline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<double> earliest;
    for (const auto& [id, timer] : timers_) {
        if (!earliest || timer.deadline < *earliest) {
            earliest = timer.deadline;
        }
    }
    return earliest;
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!runs_.empty()) {
            // Only the innermost run is marked; outer runs keep going once it returns.
            runs_.back()->stopped = true;
        }
        wake_.notify_all();
    }
    wakeExternal();
}

bool RunLoop::timerMatches(const Timer& timer, const std::string& mode) const {
    if (timer.mode == kRunLoopCommonModes) {
        return isCommonMode(mode);
    }
    return timer.mode == mode;
}

bool RunLoop::hasTimers(const std::string& mode) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const auto& entry) { return timerMatches(entry.second, mode); });
}

std::map<RunLoop::TimerId, RunLoop::Timer>::iterator RunLoop::nextTimer(const std::string& mode) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Strictly earlier only: among equal deadlines the first added wins.
        if (timerMatches(it->second, mode) &&
            (next == timers_.end() || it->second.deadline < next->second.deadline)) {
            next = it;
        }
    }
    return next;
}

bool RunLoop::fireDueTimers(std::unique_lock<std::mutex>& lock, const std::string& mode, double now) {
    // Timers added during this pass wait for the next one, so that a timer
    // that re-arms itself with no delay cannot hold the pass forever.
    const TimerId added_before_pass = next_timer_;
    bool fired = false;
    for (;;) {
        auto it = nextTimer(mode);
        // Example: with next_timer_ at 7 when the pass began, a timer re-armed during the pass
        // gets id 7 or more and is left for the next pass even if it is due.
        if (it == timers_.end() || it->second.deadline > now || it->first >= added_before_pass) {
            return fired;
        }
        // The task is moved out and its entry erased before it runs, so it may cancel or add
        // timers, and no iterator is kept across the unlocked call.
        Task task = std::move(it->second.task);
        timers_.erase(it);
        runUnlocked(lock, task);
        fired = true;
    }
}

std::deque<RunLoop::QueuedTask>::iterator RunLoop::nextRunnableTask() {
    // This is called only from inside a run, so runs_ holds at least one entry; exactly one means
    // the outermost run.
    const bool outermost = runs_.size() <= 1;
    return std::find_if(tasks_.begin(), tasks_.end(),
                        [outermost](const QueuedTask& queued) { return outermost || !queued.outermost_only; });
}

bool RunLoop::runQueuedTasks(std::unique_lock<std::mutex>& lock) {
    // Only the tasks queued when the pass began: tasks that post tasks must
    // not starve the run's other checks.
    const uint64_t queued_before_pass = next_sequence_;
    bool ran = false;
    for (;;) {
        // Looked up again after every task: one that runs the loop itself
        // may have taken queued tasks meanwhile.
        auto next = nextRunnableTask();
        // Example: tasks 3 and 4 are queued and next_sequence_ is 5; if task 3 posts task 5, that
        // task waits for the next pass.
        if (next == tasks_.end() || next->sequence >= queued_before_pass) {
            return ran;
        }
        Task task = std::move(next->task);
        tasks_.erase(next);
        runUnlocked(lock, task);
        ran = true;
    }
}

RunLoopResult RunLoop::runInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled) {
    if (!isMainThread()) {
        Log("RunLoop: runInMode called off the main thread; nothing to run there");
        return RunLoopResult::Finished;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const bool has_task_source = isCommonMode(mode);
    // A mode with no task source and no timers can never get work, so the run returns at once.
    if (!has_task_source && !hasTimers(mode)) {
        return RunLoopResult::Finished;
    }

    ActiveRun run;
    runs_.push_back(&run);
    // Pops this run on every exit, including when a task throws out of runUnlocked.
    struct PopRun {
        std::vector<ActiveRun*>& runs;
        ~PopRun() { runs.pop_back(); }  // lock held: runUnlocked re-locks on every path
    } pop_run{runs_};

    const double start = clock_->now();
    // A zero or negative duration makes the deadline the start, so the run returns after one pass;
    // start 5.0 with 2 seconds gives 7.0.
    const double deadline = seconds > 0 ? start + seconds : start;
    for (;;) {
        bool fired = fireDueTimers(lock, mode, clock_->now());
        bool handled_source = has_task_source && runQueuedTasks(lock);
        if ((fired || handled_source) && pass_observer_ && !in_pass_observer_) {
            std::shared_ptr<const Task> observer = pass_observer_;
            // The flag keeps a run nested inside the observer from calling it again. The
            // shared_ptr copy keeps the observer alive if setPassObserver replaces it during the
            // call.
            in_pass_observer_ = true;
            lock.unlock();
            (*observer)();
            lock.lock();
            in_pass_observer_ = false;
        }

        if (handled_source && returnAfterSourceHandled) {
            return RunLoopResult::HandledSource;
        }
        // The deadline is checked before the stop flag, so a run that is both stopped and out of
        // time returns TimedOut.
        if (clock_->now() >= deadline) {
            return RunLoopResult::TimedOut;
        }
        if (run.stopped) {
            return RunLoopResult::Stopped;
        }
        if (!has_task_source && !hasTimers(mode)) {
            return RunLoopResult::Finished;
        }
        // Tasks posted during the pass start another pass without waiting. Outermost-only tasks in
        // a nested run don't count, so they cannot keep that run spinning.
        if (has_task_source && nextRunnableTask() != tasks_.end()) {
            continue;
        }
        std::shared_ptr<Clock> clock = clock_;  // kept alive across the wait
        double wake_at = deadline;
        auto next = nextTimer(mode);
        if (next != timers_.end()) {
            wake_at = std::min(wake_at, next->second.deadline);
        }
        // waitUntil may return early, after a post or a clock jump; the loop then runs all its
        // checks again.
        if (wake_at > clock->now()) {
            clock->waitUntil(wake_, lock, wake_at);
        }
    }
}

void RunLoop::setPassObserver(Task observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    pass_observer_ = observer ? std::make_shared<const Task>(std::move(observer)) : nullptr;
}

bool RunLoop::hasQueuedTasks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !tasks_.empty();
}

void performOnMain(RunLoop::Task task) {
    RunLoop::main().post(std::move(task));
}

void performOnMainAtOnce(RunLoop::Task task) {
    // On the main thread the task runs inline, ahead of any tasks already queued.
    if (RunLoop::isMainThread()) {
        task();
    } else {
        performOnMain(std::move(task));
    }
}

}  // namespace foundation
