#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace foundation {

// The time the run loop's timers and waits are measured on, in seconds (a
// double, like the platform's time intervals) since the clock's own start.
// The process runs on the real clock; tests swap in a ManualClock so that
// timers fire exactly when the test moves time on.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual double now() const = 0;

    // Blocks on `cv`, whose mutex `lock` holds, until it is notified or the
    // clock reads `deadline` or later. May return early; callers re-check.
    // An infinite deadline waits for a notification only.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           double deadline) const = 0;

    // `wake` runs after every jump of the clock, so that sleepers whose
    // deadline has now passed re-check it. The real clock never jumps.
    // Returns an id for removeWakeHandler; once that returns, `wake` is not
    // running and never runs again.
    virtual int addWakeHandler(std::function<void()> wake) = 0;
    virtual void removeWakeHandler(int id) = 0;
};

// The process's monotonic clock (never jumps, never goes back).
std::shared_ptr<Clock> realClock();

// A clock that moves only when told to.
class ManualClock : public Clock {
  public:
    explicit ManualClock(double start = 0.0);

    double now() const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   double deadline) const override;
    int addWakeHandler(std::function<void()> wake) override;
    void removeWakeHandler(int id) override;

    // Moves time on by `seconds` (negative values are ignored) and wakes
    // every sleeper. Any thread may call it.
    void advance(double seconds);

  private:
    std::atomic<double> now_;
    std::mutex handlers_mutex_;  // held while handlers run: see removeWakeHandler
    std::map<int, std::function<void()>> handlers_;
    int next_handler_id_ = 1;
};

}  // namespace foundation
