#pragma once

// The loop's state behind the free functions of fdevent.h: the registry of
// watched records, their deadlines, the run queue of posted tasks and the
// loop-thread rule. A backend (fdevent_poll.h) supplies the waiting.

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fdevent/fdevent.h"

// One event collected in a pass, waiting for dispatch.
struct fdevent_event {
    fdevent* fde;     // null once the record was released earlier in the same pass
    uint32_t events;
};

class fdevent_context {
  public:
    using callback = std::variant<fd_callback, fde_callback>;

    // The backend's slots.
    virtual ~fdevent_context();
    virtual void OnWatch(fdevent* fde) = 0;
    virtual void OnUnwatch(fdevent* fde) = 0;
    virtual void SetEvents(fdevent* fde, unsigned events) = 0;
    virtual void Run() = 0;
    virtual size_t WatchCount() = 0;
    virtual void Wake() = 0;  // any thread: makes a waiting loop start its next pass

    // Loop thread (see fdevent.h).
    fdevent* Watch(android::base::unique_fd fd, callback func, void* arg);
    android::base::unique_fd Unwatch(fdevent* fde);
    void Enable(fdevent* fde, unsigned events);
    void Disable(fdevent* fde, unsigned events);
    void SetDeadline(fdevent* fde, std::optional<std::chrono::milliseconds> timeout);
    std::optional<std::chrono::milliseconds> NextDeadline();
    void AssertLoopThread() const;

    // Any thread.
    void UnwatchUnchecked(fdevent* fde);
    void Post(std::function<void()> task);
    void Terminate();  // see fdevent_terminate_loop

    // Any thread: true once no thread runs this context's loop (it returned,
    // its thread ended, or it never ran); false if it still runs after `bound`.
    bool WaitForLoopEnd(std::chrono::milliseconds bound);

  protected:
    fdevent_context();

    // Held by Run for as long as the loop runs on the calling thread.
    class LoopScope {
      public:
        explicit LoopScope(fdevent_context* context);
        ~LoopScope();
        LoopScope(const LoopScope&) = delete;
        LoopScope& operator=(const LoopScope&) = delete;

      private:
        fdevent_context* context_;
        fdevent_context* outer_;
    };

    bool TerminateRequested() const { return terminate_requested_.load(); }
    void DispatchEvents(std::vector<fdevent_event>& events);
    void DrainPostedTasks();

    // The loop thread's id; kNoLoopThread until a loop runs (thread ids are never 0).
    static constexpr uint64_t kNoLoopThread = 0;
    std::atomic<uint64_t> main_thread_id_{kNoLoopThread};
    std::unordered_map<int, fdevent> installed_fdevents_;  // by descriptor number
    uint64_t fdevent_id_ = 0;
    std::mutex run_queue_mutex_;
    std::deque<std::function<void()>> run_queue_;

  private:
    void ForgetPendingEvents(fdevent* fde);

    std::vector<fdevent_event>* dispatching_ = nullptr;  // the pass being dispatched
    std::atomic<bool> terminate_requested_{false};
    // A robust mutex: a loop thread that ends without returning (a failed
    // check, a thread-ending exit) still gives it up, so that a restart can
    // tell a dead loop from one that still runs.
    pthread_mutex_t loop_alive_;
};

// The context whose loop runs on the calling thread, or null.
fdevent_context* fdevent_running_context();

// Calls the record's callback in its own form.
void fdevent_dispatch(fdevent* fde, unsigned events);

// "(fdevent <id>: fd <fd> <R|W|E letters of state>)", for traces.
std::string fdevent_describe(const fdevent* fde);
