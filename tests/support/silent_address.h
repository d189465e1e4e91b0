#pragma once

// A loopback address whose TCP connections never complete: its listener's
// queue is full, so further connection requests are dropped unanswered, as
// by a host that is not there. Lives as long as the object.

#include <stdint.h>

#include <string>
#include <vector>

class SilentAddress {
  public:
    SilentAddress();
    ~SilentAddress();
    SilentAddress(const SilentAddress&) = delete;
    SilentAddress& operator=(const SilentAddress&) = delete;

    // "127.0.0.1:<port>"
    std::string address() const;

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};
