#pragma once

// The packet framing of a remote shell's stream: one id byte, the data length
// as an unsigned 32-bit little-endian number, then the data. The object reads
// and writes packets through its own buffer; it never interprets the ids.

#include <stddef.h>
#include <stdint.h>

class ShellProtocol {
  public:
    enum StreamId : uint8_t {
        kStdinData = 0,
        kStdoutData = 1,
        kStderrData = 2,
        kExitCode = 3,
        kStdinClosed = 4,
        // "%dx%d,%dx%d" (rows, columns, width, height) and its NUL.
        kWindowSize = 5,
        // Never sent: the id before the first packet.
        kNoStream = 255,
    };

    // The descriptor is borrowed, never closed.
    explicit ShellProtocol(int fd);
    virtual ~ShellProtocol() = default;

    ShellProtocol(const ShellProtocol&) = delete;
    ShellProtocol& operator=(const ShellProtocol&) = delete;

    char* data() { return buffer_ + kHeaderSize; }
    const char* data() const { return buffer_ + kHeaderSize; }
    size_t data_capacity() const { return static_cast<size_t>(buffer_end_ - data()); }
    size_t data_length() const { return data_length_; }
    int id() const { return static_cast<uint8_t>(buffer_[0]); }

    // Delivers the next piece of the current packet: a whole packet when its
    // data fits data_capacity(), otherwise several pieces with the same id.
    // After a failure the stream is out of step and is to be abandoned.
    bool ReadPacket();

    // Sends the first `length` bytes of data() as one packet with this id.
    // A length above data_capacity() is refused (false, errno EMSGSIZE).
    bool WritePacket(StreamId id, size_t length);

  private:
    static constexpr size_t kHeaderSize = 5;
    static constexpr size_t kBufferSize = 1024 * 1024;

    int fd_;
    char buffer_[kBufferSize];
    size_t data_length_ = 0;
    size_t bytes_left_ = 0;
    char* buffer_end_;
};
