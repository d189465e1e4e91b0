#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

// A callback that the client's threads call and the app replaces. Once Set
// returns, the callback it replaced is no longer running anywhere and is never
// called again, so a caller may free what it captured; a callback that
// replaces itself does not wait for its own call.
template <typename Callback>
class HookCallback {
  public:
    void Set(Callback callback) {
        auto replacement = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
        std::shared_ptr<Callback> old;
        std::unique_lock<std::mutex> lock(mutex_);
        old = std::exchange(callback_, std::move(replacement));
        if (!InCall()) done_.wait(lock, [&] { return calls_ == 0; });
        lock.unlock();
        // Released outside the lock: what it captured may be anything.
        old.reset();
    }

    template <typename... Args>
    void Call(Args&&... args) {
        std::shared_ptr<Callback> callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!callback_) return;
            callback = callback_;
            ++calls_;
        }
        ++InCall();
        (*callback)(std::forward<Args>(args)...);
        --InCall();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--calls_ == 0) done_.notify_all();
    }

  private:
    static int& InCall() {
        static thread_local int depth = 0;
        return depth;
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::shared_ptr<Callback> callback_;
    int calls_ = 0;
};
