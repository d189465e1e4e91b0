// The test's side of the block protocol: it plays the device against a
// block server on a socket pair.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

struct BlockRecord {
    int file = 0;
    int type = 0;         // 0 data, 1 hash tree
    int compression = 0;  // 0 none, 1 LZ4
    int index = 0;
    std::string bytes;  // as sent
    std::string data;   // decoded

    bool end_of_data() const { return file == -1; }
    std::string name() const;  // "data F:B", "tree F:B" or "end"
};

// "INCR", then type, file id and block index, big-endian.
std::string block_request(int type, int file, int block);

// Reads exactly size bytes within the time; false when the stream ended or
// the time passed.
bool read_exactly(int fd, size_t size, std::string* out,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Reads one chunk: its length and records. Empty on failure (*ok false).
std::vector<BlockRecord> read_chunk(int fd, bool* ok);
// Everything until the peer closes.
std::string read_to_end(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Reads until the text holds `wanted`; what was read.
std::string read_until(int fd, const std::string& wanted,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits until the peer has read everything written on fd.
bool wait_until_peer_read(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::vector<std::string> record_names(const std::vector<BlockRecord>& records);
