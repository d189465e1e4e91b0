/*
 * Provides two clocks: a real one that reads the steady clock in seconds, and a manual one whose
 * time moves only through advance(). A waiter passes its condition variable and lock to waitUntil.
 * For the manual clock, the wake handlers that advance() runs after moving time are what notify
 * such waiters.
 */
#include "Foundation/Clock.h"

#include <chrono>
#include <cmath>

namespace foundation {

namespace {

class RealClock : public Clock {
  public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   double deadline) const override {
        // Beyond about three centuries the conversion below would overflow;
        // such a wait ends only by notification anyway.
        constexpr double kForever = 1e10;
        if (!std::isfinite(deadline) || deadline - now() > kForever) {
            cv.wait(lock);
            return;
        }
        // The deadline is in the same seconds since the steady clock's epoch that now() returns,
        // so it converts straight to a time point.
        auto since_epoch = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(deadline));
        cv.wait_until(lock, std::chrono::steady_clock::time_point(since_epoch));
    }

    // Real time needs no wake handlers, because its waits end by their own timeout.
    int addWakeHandler(std::function<void()>) override { return 0; }
    void removeWakeHandler(int) override {}
};

}  // namespace

std::shared_ptr<Clock> realClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

ManualClock::ManualClock(double start) : now_(start) {}

double ManualClock::now() const {
    return now_.load();
}

void ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            double deadline) const {
    // A single wake-up ends the wait whatever the time, so the caller checks its deadline again
    // itself.
    if (deadline <= now()) {
        return;
    }
    // Time moves only through advance(), whose wake handlers notify `cv`.
    cv.wait(lock);
}

int ManualClock::addWakeHandler(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    int id = next_handler_id_++;
    handlers_.emplace(id, std::move(wake));
    return id;
}

void ManualClock::removeWakeHandler(int id) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    handlers_.erase(id);
}

void ManualClock::advance(double seconds) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    // A step that is not positive leaves the time unchanged but still runs every handler.
    if (seconds > 0) {
        now_.store(now_.load() + seconds);
    }
    // Handlers run while handlers_mutex_ is held.
    for (auto& entry : handlers_) {
        entry.second();
    }
}

}  // namespace foundation
