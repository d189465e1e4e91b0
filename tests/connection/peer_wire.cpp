/*
 * Builds and parses packets on a raw descriptor for a test peer: a header of six 32-bit
 * little-endian words (command, arg0, arg1, data length, checksum, magic) and then the payload.
 * Writing goes through EncodeHeader, which EncodePacket and SendPacket wrap. Reading goes through
 * ReadBytes, which ReadPacket calls first for the 24-byte header and then for the payload length
 * that header declares. Every wait goes through WaitReadable, so each blocking read respects the
 * caller's time-out.
 */
#include "peer_wire.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Puts the lowest byte first, so 0x11223344 goes out as 44 33 22 11.
void PutU32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Folds from byte 3 down to byte 0, so bytes 01 00 00 00 give 1. The caller must make sure offset
// + 4 lies within in.
uint32_t GetU32(const std::string& in, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[offset + static_cast<size_t>(i)]);
    }
    return value;
}

// Poll counts a hang-up as ready, so a following read returns 0 instead of blocking. A time-out,
// or a failure other than EINTR, gives false.
bool WaitReadable(int fd, int timeout_ms) {
    pollfd pfd{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&pfd, 1, timeout_ms);
    } while (rc == -1 && errno == EINTR);
    return rc == 1;
}

}  // namespace

std::string EncodeHeader(uint32_t command, uint32_t arg0, uint32_t arg1, uint32_t data_length,
                         uint32_t checksum, uint32_t magic) {
    std::string out;
    PutU32(&out, command);
    PutU32(&out, arg0);
    PutU32(&out, arg1);
    PutU32(&out, data_length);
    PutU32(&out, checksum);
    PutU32(&out, magic);
    return out;
}

std::string EncodePacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                         const std::string& payload) {
    return EncodeHeader(command, arg0, arg1, static_cast<uint32_t>(payload.size()), 0,
                        command ^ 0xffffffff) +
           payload;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendPacket(int fd, uint32_t command, uint32_t arg0, uint32_t arg1,
                const std::string& payload) {
    return WriteAll(fd, EncodePacket(command, arg0, arg1, payload));
}

bool ReadBytes(int fd, size_t n, std::string* out, int timeout_ms) {
    out->clear();
    out->reserve(n);
    char buf[65536];
    while (out->size() < n) {
        // The time-out covers each wait, not the whole read.
        if (!WaitReadable(fd, timeout_ms)) return false;
        size_t want = std::min(sizeof(buf), n - out->size());
        ssize_t got = read(fd, buf, want);
        if (got < 0 && errno == EINTR) continue;
        // End of stream before n bytes, or a read error, gives false and leaves out partly filled.
        if (got <= 0) return false;
        out->append(buf, static_cast<size_t>(got));
    }
    return true;
}

bool ReadPacket(int fd, WirePacket* packet, int timeout_ms) {
    std::string header;
    if (!ReadBytes(fd, 24, &header, timeout_ms)) return false;
    packet->command = GetU32(header, 0);
    packet->arg0 = GetU32(header, 4);
    packet->arg1 = GetU32(header, 8);
    packet->data_length = GetU32(header, 12);
    packet->checksum = GetU32(header, 16);
    packet->magic = GetU32(header, 20);
    return ReadBytes(fd, packet->data_length, &packet->payload, timeout_ms);
}

bool SeesEndOfStream(int fd, int timeout_ms) {
    char buf[65536];
    while (true) {
        if (!WaitReadable(fd, timeout_ms)) return false;
        ssize_t got = read(fd, buf, sizeof(buf));
        if (got < 0 && errno == EINTR) continue;
        // Data read here is discarded and the wait repeats. A read that returns 0 or fails counts
        // as the end of the stream.
        if (got <= 0) return true;
    }
}

bool StaysQuiet(int fd, int timeout_ms) {
    return !WaitReadable(fd, timeout_ms);
}

uint32_t ByteSum(const std::string& text) {
    uint32_t sum = 0;
    for (unsigned char c : text) sum += c;
    return sum;
}

std::string DeviceBanner(const std::string& features) {
    return "device::ro.product.name=prod;ro.product.model=Model;ro.product.device=dev;features=" +
           features;
}
