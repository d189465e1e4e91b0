#pragma once

// A device that asks for TLS, completes the handshake accepting any client
// certificate, and then says nothing more: neither its connect banner nor
// anything else. It notes when the handshake finished and when the host
// closed the connection.

#include <atomic>
#include <string>
#include <thread>

#include <android-base/unique_fd.h>

class SilentTlsDevice {
  public:
    SilentTlsDevice();
    ~SilentTlsDevice();

    bool Start(std::string* error);
    int port() const { return port_; }

    bool handshake_done() const { return handshake_done_; }
    bool host_closed() const { return host_closed_; }

  private:
    void Serve();

    android::base::unique_fd listener_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> handshake_done_{false};
    std::atomic<bool> host_closed_{false};
    std::atomic<bool> stopping_{false};
};
