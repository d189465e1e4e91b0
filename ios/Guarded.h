#pragma once

#include <mutex>
#include <utility>

// A value that several threads read and write: each access copies under the
// lock, so a caller can use (or call) its copy with no lock held.
template <typename T>
class Guarded {
  public:
    T get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

    void set(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(value_, value);
        }
        // The old value is released here, outside the lock: destroying a
        // callback may release whatever it captured.
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};
