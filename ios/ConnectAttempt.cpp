/*
 * Tracks one attempt's cancel flag under a mutex, with one condition variable that cancel,
 * waitForCancel and run all wait on or signal. run hands the command to a detached thread and
 * waits for either its result or a cancel.
 */
#include "ConnectAttempt.h"

#include <thread>

void ConnectAttempt::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

bool ConnectAttempt::cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

bool ConnectAttempt::waitForCancel(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return cancelled_; });
}

std::optional<ConnectAttempt::CommandResult> ConnectAttempt::run(Command command) {
    struct Slot {
        CommandResult result;
        bool ended = false;
    };
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Already cancelled: the command is never started.
        if (cancelled_) {
            return std::nullopt;
        }
    }
    // The attempt must be owned by a shared_ptr; the thread's copy keeps the mutex and slot alive
    // after an abandoned run has returned.
    std::shared_ptr<ConnectAttempt> self = shared_from_this();
    std::thread([self, slot, command = std::move(command)] {
        CommandResult result;
        // The command line may end the thread it runs on (a usage error):
        // it runs on an inner thread, so that this one always tells the end.
        std::thread inner([&result, &command] { result = command(); });
        inner.join();
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot->result = std::move(result);
        slot->ended = true;
        self->changed_.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(mutex_);
    // When both have happened, the cancel wins and the finished result is dropped.
    changed_.wait(lock, [&] { return slot->ended || cancelled_; });
    if (cancelled_) {
        return std::nullopt;
    }
    return slot->result;
}
