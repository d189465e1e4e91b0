/*
 * Holds the event loop's shared state: a registry of watched descriptors keyed by descriptor
 * number, per-record deadlines, a locked queue of posted tasks and the identity of the loop
 * thread. A backend's Run creates a LoopScope, gathers one pass of events and hands them to
 * DispatchEvents, which calls each record's callback and then drains posted tasks. Other threads
 * reach the loop through Post, Terminate and Wake, while registry methods assert that they run on
 * the loop thread once a loop has started. A robust, error-checking mutex is held for the loop's
 * lifetime, so WaitForLoopEnd can tell a finished or dead loop from a live one.
 */
#include "fdevent/fdevent_context.h"

#include <errno.h>
#include <time.h>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/threads.h>

#include "adb_trace.h"
#include "adb_utils.h"

using android::base::unique_fd;

namespace {

// Per-thread, so each thread sees only the context it is running itself; LoopScope sets it and
// restores the previous value.
thread_local fdevent_context* running_context = nullptr;

}  // namespace

fdevent_context* fdevent_running_context() {
    return running_context;
}

// The callback variant holds one of two signatures: the descriptor form receives the raw
// descriptor number, the other form receives the record itself.
void fdevent_dispatch(fdevent* fde, unsigned events) {
    if (auto f = std::get_if<fd_callback>(&fde->func)) {
        (*f)(fde->fd.get(), events, fde->arg);
    } else {
        std::get<fde_callback>(fde->func)(fde, events, fde->arg);
    }
}

std::string fdevent_describe(const fdevent* fde) {
    std::string state;
    if (fde->state & FDE_READ) state += "R";
    if (fde->state & FDE_WRITE) state += "W";
    if (fde->state & FDE_ERROR) state += "E";
    // Example: id 3 on fd 7 with FDE_READ and FDE_ERROR set gives "(fdevent 3: fd 7 RE)".
    return android::base::StringPrintf("(fdevent %llu: fd %d %s)",
                                       static_cast<unsigned long long>(fde->id), fde->fd.get(),
                                       state.c_str());
}

fdevent_context::fdevent_context() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Robust means that if the holding thread ends, the next locker gets EOWNERDEAD instead of
    // blocking forever. Error-checking means that a relock from the holding thread fails with
    // EDEADLK instead of deadlocking. LoopScope and WaitForLoopEnd both rely on these two
    // behaviours.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&loop_alive_, &attr);
    pthread_mutexattr_destroy(&attr);
}

fdevent_context::~fdevent_context() {
    pthread_mutex_destroy(&loop_alive_);
}

// The loop-thread rule: the registry and the records have no lock, so once a
// loop runs they belong to its thread alone.
void fdevent_context::AssertLoopThread() const {
    uint64_t loop_thread = main_thread_id_.load();
    // Before any loop has run, setup code on any thread may touch the registry, as the poll
    // backend's constructor does.
    if (loop_thread == kNoLoopThread) return;
    CHECK_EQ(loop_thread, android::base::GetThreadId())
            << "event loop state touched off the event-loop thread";
}

fdevent* fdevent_context::Watch(unique_fd fd, callback func, void* arg) {
    AssertLoopThread();
    CHECK_GE(fd.get(), 0);

    int fd_num = fd.get();
    // Keyed by descriptor number, so watching a number that is already registered aborts at the
    // CHECK. Records keep a fixed address across later insertions into the map, which lets the
    // returned pointer and pending dispatch entries hold on to them.
    auto [it, inserted] = installed_fdevents_.emplace(fd_num, fdevent{});
    CHECK(inserted);

    fdevent* fde = &it->second;
    fde->id = fdevent_id_++;
    fde->fd = std::move(fd);
    fde->func = func;
    fde->arg = arg;
    // A failure here is only logged; the record stays installed.
    if (!set_fd_blocking_mode(fd_num, false)) {
        LOG(ERROR) << "failed to set non-blocking mode for fd " << fd_num;
    }
    // The backend hears of the record only once every field is set.
    OnWatch(fde);
    return fde;
}

unique_fd fdevent_context::Unwatch(fdevent* fde) {
    AssertLoopThread();
    if (fde == nullptr) return unique_fd();

    // Order matters: the backend is told while the record still owns its descriptor, and pending
    // entries are cleared before the erase frees the record. After the return, the caller's
    // pointer no longer refers to a record and the descriptor belongs to the caller.
    OnUnwatch(fde);
    ForgetPendingEvents(fde);
    unique_fd fd = std::move(fde->fd);
    size_t erased = installed_fdevents_.erase(fd.get());
    CHECK_EQ(1u, erased);
    return fd;
}

// Same teardown as Unwatch, minus the loop-thread assertion, and a missing entry is tolerated; the
// descriptor closes when the local goes out of scope.
void fdevent_context::UnwatchUnchecked(fdevent* fde) {
    if (fde == nullptr) return;

    OnUnwatch(fde);
    ForgetPendingEvents(fde);
    unique_fd fd = std::move(fde->fd);
    installed_fdevents_.erase(fd.get());
}

void fdevent_context::Enable(fdevent* fde, unsigned events) {
    // Deadlines are set only through SetDeadline, so the timeout bit may never enter the requested
    // state.
    CHECK(!(events & FDE_TIMEOUT));
    SetEvents(fde, fde->state | events);
}

void fdevent_context::Disable(fdevent* fde, unsigned events) {
    CHECK(!(events & FDE_TIMEOUT));
    SetEvents(fde, fde->state & ~events);
}

void fdevent_context::SetDeadline(fdevent* fde, std::optional<std::chrono::milliseconds> timeout) {
    AssertLoopThread();
    fde->timeout = timeout;
    // The deadline counts from this call, not from the record's last event.
    fde->last_active = std::chrono::steady_clock::now();
}

std::optional<std::chrono::milliseconds> fdevent_context::NextDeadline() {
    AssertLoopThread();
    auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::milliseconds> next;
    for (const auto& [fd, fde] : installed_fdevents_) {
        if (!fde.timeout) continue;
        // Whole milliseconds, truncated: 0.4 ms left means poll without waiting.
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                fde.last_active + *fde.timeout - now);
        // An overdue deadline becomes 0, so the backend polls without waiting instead of getting a
        // negative timeout. Example: records with 30 ms and 1.7 ms left yield 1 ms.
        remaining = std::max(remaining, std::chrono::milliseconds(0));
        if (!next || remaining < *next) next = remaining;
    }
    return next;
}

void fdevent_context::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(run_queue_mutex_);
        run_queue_.push_back(std::move(task));
    }
    // The wake comes after the lock is released, so the loop picks the task up in the drain of its
    // next pass.
    Wake();
}

void fdevent_context::Terminate() {
    // The loop checks the flag between passes, between callbacks and between posted tasks; Wake
    // ends a wait that would otherwise never look at it.
    terminate_requested_.store(true);
    Wake();
}

// Same-pass removal: a callback may release a record that still has an
// event further down the list being dispatched. Its entry is cleared here
// and skipped in DispatchEvents, so no callback runs for a released record.
void fdevent_context::ForgetPendingEvents(fdevent* fde) {
    if (dispatching_ == nullptr) return;
    for (fdevent_event& event : *dispatching_) {
        if (event.fde == fde) event.fde = nullptr;
    }
}

void fdevent_context::DispatchEvents(std::vector<fdevent_event>& events) {
    // Exposed so that Unwatch calls made from inside a callback can null out the later entries of
    // this same list.
    dispatching_ = &events;
    for (const fdevent_event& event : events) {
        if (event.fde == nullptr) continue;
        fdevent_dispatch(event.fde, event.events);
        // The remaining events of the pass are dropped, and the drain that follows returns at once
        // as well.
        if (TerminateRequested()) break;
    }
    dispatching_ = nullptr;
    DrainPostedTasks();
}

// Posting order: one first-in first-out queue, drained after the pass's
// callbacks. A task runs without the lock held, so tasks it posts (or that
// other threads post meanwhile) run in this same drain, after it.
void fdevent_context::DrainPostedTasks() {
    // Termination stops the drain between tasks and leaves the rest queued.
    while (!TerminateRequested()) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(run_queue_mutex_);
            if (run_queue_.empty()) return;
            task = std::move(run_queue_.front());
            run_queue_.pop_front();
        }
        task();
    }
}

fdevent_context::LoopScope::LoopScope(fdevent_context* context)
    : context_(context), outer_(running_context) {
    // Blocks while another thread runs this context's loop. On the same thread, the error-checking
    // mutex returns EDEADLK instead, and the CHECK below turns that into an abort.
    int rc = pthread_mutex_lock(&context_->loop_alive_);
    if (rc == EOWNERDEAD) {
        // An earlier loop thread of this context ended inside its loop.
        pthread_mutex_consistent(&context_->loop_alive_);
        rc = 0;
    }
    CHECK_EQ(0, rc) << "the event loop is already running on this thread";
    // From here on, AssertLoopThread ties the registry to this thread.
    context_->main_thread_id_.store(android::base::GetThreadId());
    running_context = context_;
}

fdevent_context::LoopScope::~LoopScope() {
    running_context = outer_;
    pthread_mutex_unlock(&context_->loop_alive_);
}

bool fdevent_context::WaitForLoopEnd(std::chrono::milliseconds bound) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    // Builds an absolute CLOCK_REALTIME deadline and carries the overflow into seconds. Example:
    // tv_nsec 900000000 with a 200 ms bound gives 1100000000 ns, so tv_sec gains 1 and tv_nsec
    // becomes 100000000.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count() +
              until.tv_nsec;
    until.tv_sec += ns / 1000000000;
    until.tv_nsec = ns % 1000000000;

    // Acquiring the mutex means no loop holds it; it is released at once so that a later Run can
    // start.
    int rc = pthread_mutex_timedlock(&loop_alive_, &until);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&loop_alive_);
        rc = 0;
    }
    if (rc != 0) return false;  // still running (or this very thread runs it)
    pthread_mutex_unlock(&loop_alive_);
    return true;
}
