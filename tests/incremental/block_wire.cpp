/*
 * Test side of the block protocol. block_request encodes a 12-byte request: "INCR", then type and
 * file in 2 bytes each and the block index in 4, big-endian. read_chunk decodes the server's
 * replies, each a 4-byte length followed by records with a 10-byte header and data that may be
 * LZ4-compressed. The reading helpers share wait_readable and a deadline per call, so a server
 * that stops sending makes a test fail rather than hang. wait_until_peer_read lets a test know its
 * bytes were read before it writes more.
 */
#include "block_wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/sockios.h>
#include <lz4.h>

#include <thread>

namespace {

// Reads up to four bytes at `at`, most significant first.
uint32_t big_endian(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

std::string big_endian_bytes(uint32_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Waits for input; false on time-out.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    // The remaining time is recomputed on each pass, so an EINTR retry never extends the deadline;
    // poll also returns on hang-up, which the caller's read then sees as end of file.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::string BlockRecord::name() const {
    if (end_of_data()) return "end";
    return (type == 1 ? "tree " : "data ") + std::to_string(file) + ":" + std::to_string(index);
}

// Negative values wrap into the field, so file -1 is sent as 0xffff.
std::string block_request(int type, int file, int block) {
    return "INCR" + big_endian_bytes(static_cast<uint16_t>(type), 2) +
           big_endian_bytes(static_cast<uint16_t>(file), 2) +
           big_endian_bytes(static_cast<uint32_t>(block), 4);
}

bool read_exactly(int fd, size_t size, std::string* out, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    out->clear();
    while (out->size() < size) {
        if (!wait_readable(fd, deadline)) return false;
        char buffer[65536];
        // Each read asks only for what is still missing, so bytes of the next message stay in the
        // descriptor; end of file or an error before size bytes gives false.
        ssize_t count = read(fd, buffer, std::min(sizeof(buffer), size - out->size()));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        out->append(buffer, static_cast<size_t>(count));
    }
    return true;
}

std::vector<BlockRecord> read_chunk(int fd, bool* ok) {
    *ok = false;
    std::string length, chunk;
    // Record header: file id (2 bytes, signed), type, compression, block index (4 bytes) and data
    // size (2 bytes), all big-endian; a truncated record or a failed decompression gives an empty
    // result with ok still false.
    if (!read_exactly(fd, 4, &length) || !read_exactly(fd, big_endian(length, 0, 4), &chunk)) {
        return {};
    }
    std::vector<BlockRecord> records;
    for (size_t at = 0; at < chunk.size();) {
        if (at + 10 > chunk.size()) return {};
        BlockRecord record;
        record.file = static_cast<int16_t>(big_endian(chunk, at, 2));
        record.type = static_cast<uint8_t>(chunk[at + 2]);
        record.compression = static_cast<uint8_t>(chunk[at + 3]);
        record.index = static_cast<int32_t>(big_endian(chunk, at + 4, 4));
        size_t size = big_endian(chunk, at + 8, 2);
        at += 10;
        if (at + size > chunk.size()) return {};
        record.bytes = chunk.substr(at, size);
        at += size;
        record.data = record.bytes;
        // Compression 1 means LZ4; the data is decompressed into at most one 4096-byte block and
        // cut to the length produced.
        if (record.compression == 1) {
            record.data.assign(4096, '\0');
            int count = LZ4_decompress_safe(record.bytes.data(), record.data.data(),
                                            static_cast<int>(size), 4096);
            if (count < 0) return {};
            record.data.resize(static_cast<size_t>(count));
        }
        records.push_back(std::move(record));
    }
    *ok = true;
    return records;
}

std::string read_to_end(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    // Collects until end of file, an error or the time-out, and returns whatever arrived.
    while (wait_readable(fd, deadline)) {
        char buffer[65536];
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

std::string read_until(int fd, const std::string& wanted, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    // Stops as soon as wanted appears anywhere, but bytes read past it in the same read stay in
    // the result.
    while (text.find(wanted) == std::string::npos && wait_readable(fd, deadline)) {
        char buffer[4096];
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

bool wait_until_peer_read(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int queued = 0;
        // SIOCOUTQ gives the bytes still queued on this socket's sending side; zero means the peer
        // has taken everything, and the check repeats every millisecond until the deadline.
        if (ioctl(fd, SIOCOUTQ, &queued) != 0) return false;
        if (queued == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::string> record_names(const std::vector<BlockRecord>& records) {
    std::vector<std::string> names;
    for (const BlockRecord& record : records) names.push_back(record.name());
    return names;
}
