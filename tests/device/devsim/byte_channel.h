// The byte stream under one adb connection: a TCP socket, switched to a TLS
// 1.3 server session when the device asks for TLS. One thread reads while any
// thread writes; whole packets are written under one lock so that they never
// interleave. The socket is non-blocking and every wait is a poll that also
// watches a wake-up descriptor, so Shutdown() ends any wait for certain.
#pragma once

#include <openssl/ssl.h>

#include <stddef.h>

#include <mutex>
#include <string>
#include <string_view>

#include <android-base/unique_fd.h>

#include "devsim/packet.h"

namespace devsim {

class ByteChannel {
  public:
    explicit ByteChannel(android::base::unique_fd fd);
    ~ByteChannel();

    ByteChannel(const ByteChannel&) = delete;
    ByteChannel& operator=(const ByteChannel&) = delete;

    // Reads exactly size bytes; false at end of stream or on an error.
    bool ReadExactly(void* buffer, size_t size);
    // Writes header and payload as one unit.
    bool WritePacket(const PacketHeader& header, std::string_view payload);
    // Raw bytes, for a deliberately malformed header.
    bool WriteRaw(std::string_view bytes);

    // Runs the TLS server handshake on the socket (blocking) and, on success,
    // carries every later read and write inside the session. ssl is owned
    // by the channel from now on, whatever the result.
    bool StartTls(SSL* ssl, std::string* error);

    // Makes blocked reads and writes return; later ones fail.
    void Shutdown();

  private:
    bool WriteAllLocked(const void* data, size_t size);
    // Below kWholeWait bytes a read takes what has arrived.
    static constexpr size_t kWholeWait = 64 * 1024;
    // The socket's receive low-water mark; false where it has none.
    bool SetLowWater(size_t bytes);
    // Waits until the socket is ready for events; false once shut down.
    bool WaitReady(short events);
    // Waits as an SSL call that failed with error asks; false for other errors.
    bool WaitForSsl(int error);

    android::base::unique_fd fd_;
    android::base::unique_fd wake_;  // an eventfd, readable once shut down
    std::mutex write_mutex_;  // one packet at a time
    std::mutex ssl_mutex_;    // the session is driven by one call at a time
    SSL* ssl_ = nullptr;
};

}  // namespace devsim
