#pragma once

// A raw client of the server's smart-socket port, written from the wire
// format alone: length-prefixed requests, and whatever bytes come back.
#include <string>

#include <android-base/unique_fd.h>

class SmartSocketClient {
  public:
    // Connects to 127.0.0.1:port, or to another IPv4 address of this
    // machine; check connected() afterwards.
    explicit SmartSocketClient(int port, const char* ipv4_address = "127.0.0.1");

    bool connected() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }

    // Sends "%04x" + request, in one write or one byte at a time.
    bool send_request(const std::string& request, bool byte_by_byte = false);

    // Reads exactly n bytes (or less at end of stream), waiting at most
    // timeout_ms for each piece.
    std::string read_exactly(size_t n, int timeout_ms = 5000);

    // Reads until the server closes the connection.
    std::string read_to_end(int timeout_ms = 5000);

    // True when the server closed the connection (end of stream) within the time.
    bool closed_by_server(int timeout_ms = 5000);

  private:
    android::base::unique_fd fd_;
};

// Starts the server in this process on a free port with HOME in a temporary
// folder, returning the port (or -1). ADB_USB is "0" unless keep_usb_wait.
int start_test_server(bool keep_usb_wait = false);
