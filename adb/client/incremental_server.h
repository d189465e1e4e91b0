#pragma once

// The block server of an incremental install: runs in a process of its own
// ("inc-server"), answers the device's block requests on the device
// connection, pushes blocks ahead of demand, and forwards everything else the
// device writes (the package manager's output) to an output descriptor that
// leads back to the install client.
//
// Wire format on the connection, every number big-endian:
//   device to server: "INCR", i16 request type, i16 file id, i32 block index,
//     anywhere in a byte stream whose other bytes are forwarded;
//   server to device: "OKAY", then chunks: u32 length and that many bytes of
//     records, each a ResponseHeader and the block's bytes.

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <android-base/unique_fd.h>

#include "client/incremental_utils.h"

namespace incremental {

using android::base::unique_fd;
using FileId = int16_t;
using RequestType = int16_t;

inline constexpr RequestType kServingComplete = 0;
inline constexpr RequestType kBlockMissing = 1;
inline constexpr RequestType kPrefetch = 2;
inline constexpr RequestType kDestroy = 3;

inline constexpr char kRequestMagic[4] = {'I', 'N', 'C', 'R'};
inline constexpr int kRequestSize = 8;  // the fields behind the magic

enum class BlockType : uint8_t { kData = 0, kHashTree = 1 };
enum class BlockCompression : uint8_t { kNone = 0, kLz4 = 1 };

// The 10 bytes in front of every block on the wire (big-endian fields).
struct ResponseHeader {
    FileId file_id;
    BlockType block_type;
    BlockCompression compression;
    BlockIdx block_idx;
    uint16_t block_size;

    static constexpr size_t kSize = 10;
    static constexpr size_t responseSizeFor(size_t data_size) { return data_size + kSize; }
    // Writes the header in wire order.
    void Serialize(uint8_t* out) const;
};

// One served file.
class File {
  public:
    File(std::string path, FileId id, int64_t size, unique_fd fd, off64_t tree_offset,
         unique_fd tree_fd);

    bool hasTree() const { return tree_fd_.ok(); }
    // Up to one block at index * 4096; the byte count or -1.
    ssize_t ReadDataBlock(BlockIdx block_idx, void* buffer, bool* zip_compressed) const;
    ssize_t ReadTreeBlock(BlockIdx tree_block_idx, void* buffer) const;
    const std::vector<BlockIdx>& PriorityBlocks() const { return priority_blocks_; }

    std::string path;  // as given, for messages
    FileId id;
    int64_t size;
    BlockIdx block_count;
    std::vector<bool> sent_blocks;
    BlockIdx sent_count = 0;
    std::vector<bool> sent_tree_blocks;

  private:
    unique_fd fd_;
    off64_t tree_offset_;
    unique_fd tree_fd_;
    std::vector<BlockIdx> priority_blocks_;
};

// The file opened for serving and its size; a failure is fatal.
std::pair<unique_fd, int64_t> open_served_file(const std::string& path);
// The signature file beside path and the offset of its hash tree; none
// (offset 0) without a signature file. A tree of the wrong size is fatal.
std::pair<unique_fd, off64_t> open_hash_tree(int64_t file_size, const std::string& path);

enum class BlockSendResult { kSent = 0, kSkipped = 1, kError = 2 };

class IncrementalServer {
  public:
    // The wait for input after the device reported serving complete.
    static constexpr std::chrono::milliseconds kPollTimeout{300000};

    IncrementalServer(unique_fd connection, unique_fd output, std::vector<File> files,
                      std::chrono::milliseconds poll_timeout = kPollTimeout);

    // Serves until the device says destroy, the connection ends, or the
    // device stays silent after serving is complete: true. False when the
    // handshake could not be written.
    bool Run();

  private:
    struct Request {
        RequestType type;
        FileId file_id;
        BlockIdx block_idx;
    };

    struct PrefetchState {
        PrefetchState(File* file, BlockIdx start, BlockIdx count);
        explicit PrefetchState(File* file) : PrefetchState(file, 0, file->block_count) {}
        bool done() const;

        File* file;
        BlockIdx overall_index;
        BlockIdx overall_end;
        size_t priority_index = 0;
    };

    std::optional<Request> NextRequest(bool blocking);
    bool FindNextRequest(char* destination, int* size, bool blocking);
    void ForwardToOutput(size_t count);
    // How many bytes at the end of the receive buffer begin a magic.
    size_t partial_magic_at_end() const;
    void erase_buffer_head(size_t count);

    BlockSendResult SendBlock(FileId file_id, BlockIdx block_idx, bool flush);
    bool SendHashBlocksFor(FileId file_id, BlockIdx block_idx);
    bool SendHashBlock(FileId file_id, BlockIdx tree_block_idx);
    void QueueBytes(const void* bytes, size_t size, bool flush);
    void FlushChunk();
    bool SendEndOfData();
    void PrefetchSome();
    bool MarkServingComplete(std::optional<std::chrono::steady_clock::time_point> start,
                             int misses, int misses_sent);

    bool AllFilesSent() const;
    void HandleMissingBlock(const Request& request, int* misses, int* misses_sent);
    void HandlePrefetch(const Request& request, std::unordered_set<FileId>* prefetched);

    unique_fd connection_;
    unique_fd output_;
    std::vector<File> files_;
    const std::chrono::milliseconds poll_timeout_;
    std::vector<char> receive_buffer_;
    std::deque<PrefetchState> prefetches_;
    int compressed_count_ = 0;
    int uncompressed_count_ = 0;
    int64_t sent_total_ = 0;
    std::vector<char> pending_chunk_;
    size_t write_position_;
    bool serving_complete_ = false;
};

// The whole block server: opens the files, prints "Serving...", closes
// standard input and output and serves. A missing file is fatal.
bool serve_files(int connection_fd, int output_fd, int file_count, const char** file_paths);

}  // namespace incremental
