#pragma once

// A stand-in address for a device that is slow to reach: dials to it hang
// in the kernel (its accept queue is kept full) until release() and TCP's
// next try of the connect; then every connection is relayed both ways to
// the device's port on 127.0.0.1.

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

class SlowDialRelay {
  public:
    explicit SlowDialRelay(uint16_t devicePort);
    ~SlowDialRelay();
    SlowDialRelay(const SlowDialRelay&) = delete;
    SlowDialRelay& operator=(const SlowDialRelay&) = delete;

    uint16_t port() const { return port_; }
    // Dials go through from now on (after the kernel's next try).
    void release() { released_ = true; }

  private:
    void acceptLoop();

    uint16_t device_port_;
    uint16_t port_ = 0;
    android::base::unique_fd listener_;
    android::base::unique_fd filler_;  // the connection that keeps the queue full
    std::atomic<bool> released_{false};
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    std::vector<std::thread> relays_;
};
