/*
 * Frames shell packets through one buffer: ReadPacket reads a header only when no packet is in
 * progress, then as much data as fits; WritePacket writes the header in front of data the caller
 * has already placed in data().
 */
#include "adb/shell_protocol.h"

#include <errno.h>

#include <algorithm>

#include "adb/adb_io.h"

ShellProtocol::ShellProtocol(int fd) : fd_(fd), buffer_end_(buffer_ + sizeof(buffer_)) {
    buffer_[0] = static_cast<char>(kNoStream);
}

bool ShellProtocol::ReadPacket() {
    if (bytes_left_ == 0) {
        if (!readx(fd_, buffer_, kHeaderSize)) return false;
        const auto* length = reinterpret_cast<const uint8_t*>(buffer_ + 1);
        bytes_left_ = static_cast<size_t>(length[0]) | static_cast<size_t>(length[1]) << 8 |
                      static_cast<size_t>(length[2]) << 16 |
                      static_cast<size_t>(length[3]) << 24;
        data_length_ = 0;
    }
    // A longer packet leaves bytes_left_ nonzero, so the next call continues it under the same id
    // without reading a header.
    size_t n = std::min(bytes_left_, data_capacity());
    if (n != 0 && !readx(fd_, data(), n)) return false;
    bytes_left_ -= n;
    data_length_ = n;
    return true;
}

bool ShellProtocol::WritePacket(StreamId id, size_t length) {
    if (length > data_capacity()) {
        errno = EMSGSIZE;
        return false;
    }
    buffer_[0] = static_cast<char>(id);
    uint32_t value = static_cast<uint32_t>(length);
    for (size_t i = 0; i < 4; ++i) {
        buffer_[1 + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return writex(fd_, buffer_, kHeaderSize + length);
}
