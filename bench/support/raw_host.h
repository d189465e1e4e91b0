// A minimal host that talks to the simulated device directly, without the
// server: one connection, one stream, every packet acknowledged at once. The
// benchmarks measure the device with it, so that the device is known not to
// be what limits a figure measured through the server.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include <android-base/unique_fd.h>

class RawHost {
  public:
    // Connects to the device on 127.0.0.1 and exchanges the connect banners.
    bool Connect(uint16_t port);
    // Opens one stream to the service.
    bool Open(const std::string& service);
    // Sends data in packets of at most 1 MiB, each after the previous one
    // was acknowledged.
    bool Write(std::string_view data);
    // The next data packet of the stream (acknowledged at once); false once
    // the device closed the stream or on a failure. The view lasts until the
    // next call.
    bool Read(std::string_view* data);

  private:
    struct Header {
        uint32_t command, arg0, arg1, length, checksum, magic;
    };
    bool Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload,
              bool checksum = false);
    bool Receive(Header* header);

    android::base::unique_fd fd_;
    uint32_t device_id_ = 0;
    bool awaiting_okay_ = false;
    std::vector<char> payload_ = std::vector<char>(1 << 20);
};
