/*
 * Serves the blocks of an incremental install over the device connection. serve_files opens each
 * file and its hash tree into File objects and hands them to IncrementalServer::Run. Run writes a
 * handshake, then loops: it reads requests from the connection and forwards any other text from
 * the device to the output descriptor. It answers missing-block requests at once and works through
 * a queue of prefetch jobs a budget at a time. Records gather in length-prefixed chunks, which are
 * sent when large enough or before the server blocks waiting. The loop ends when the device says
 * goodbye, when the connection ends, or when serving was marked complete and a wait then times
 * out.
 */
#include "client/incremental_server.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <android-base/endian.h>
#include <android-base/macros.h>
#include <android-base/stringprintf.h>
#include <lz4.h>

#include "adb_io.h"
#include "adb_trace.h"
#include "adb_utils.h"

using android::base::StringPrintf;

namespace incremental {
namespace {

// Capacity of the receive buffer; a read fills it at most up to this size.
constexpr size_t kReceiveBufferSize = 128 * 1024;
// Records are gathered into chunks of about this size.
constexpr size_t kChunkFlushSize = 31 * kBlockSize;
// Each chunk starts with its length as a 4-byte big-endian number, so records are written after
// this offset.
constexpr size_t kChunkLengthSize = 4;
// A flush happens only once the position passes kChunkFlushSize, so the buffer needs room for the
// one record that crosses that mark: a 10-byte header plus at most one block.
constexpr size_t kPendingChunkSize = kChunkFlushSize + 2 * kBlockSize;
// A compressed block is used only when it is below 95 % of a block.
constexpr int kCompressedSizeLimit = kBlockSize * 95 / 100;
// Gives LZ4 room beyond a block for output that does not shrink; when the output does not fit, LZ4
// returns 0 and the block goes uncompressed.
constexpr int kCompressBound = kBlockSize + 32;
// Blocks sent per PrefetchSome call; blocks that are skipped do not count against it.
constexpr int kPrefetchBudget = 128;
// Read-ahead length queued behind each missing block that was actually sent.
constexpr BlockIdx kReadAheadBlocks = 7;

}  // namespace

// The end is clamped to the file's block count in 64 bits, so start + count cannot wrap. Example:
// a miss at block 10 of a 12-block file gives the range 11 to 12, which is block 11 alone.
IncrementalServer::PrefetchState::PrefetchState(File* file, BlockIdx start, BlockIdx count)
    : file(file),
      overall_index(start),
      overall_end(static_cast<BlockIdx>(
              std::min<int64_t>(static_cast<int64_t>(start) + count, file->block_count))) {}

// When the file has priority blocks, the job is done only after its priority list has also been
// walked to the end.
bool IncrementalServer::PrefetchState::done() const {
    const bool blocks_done = overall_index >= overall_end;
    if (file->PriorityBlocks().empty()) return blocks_done;
    return blocks_done && priority_index >= file->PriorityBlocks().size();
}

// write_position_ begins past the length prefix, and the pending chunk is allocated at full size
// once.
IncrementalServer::IncrementalServer(unique_fd connection, unique_fd output,
                                     std::vector<File> files,
                                     std::chrono::milliseconds poll_timeout)
    : connection_(std::move(connection)),
      output_(std::move(output)),
      files_(std::move(files)),
      poll_timeout_(poll_timeout),
      pending_chunk_(kPendingChunkSize),
      write_position_(kChunkLengthSize) {
    receive_buffer_.reserve(kReceiveBufferSize);
}

void IncrementalServer::erase_buffer_head(size_t count) {
    receive_buffer_.erase(receive_buffer_.begin(),
                          receive_buffer_.begin() + static_cast<ptrdiff_t>(count));
}

// Length of the longest tail of the buffer that matches the start of kRequestMagic; 0 when none
// does. Lengths are tried from the longest possible down, so these bytes are held back rather than
// forwarded as text.
size_t IncrementalServer::partial_magic_at_end() const {
    const size_t held = receive_buffer_.size();
    for (size_t length = std::min(held, sizeof(kRequestMagic)); length > 0; --length) {
        if (memcmp(receive_buffer_.data() + held - length, kRequestMagic, length) == 0) {
            return length;
        }
    }
    return 0;
}

// Hands the first count bytes of the receive buffer on to the client; a
// client that went away does not stop the serving.
void IncrementalServer::ForwardToOutput(size_t count) {
    if (count == 0) return;
    writex(output_, receive_buffer_.data(), count);
    erase_buffer_head(count);
}

// Returns true with the request fields in destination, or true with *size set to 0 when no request
// came in time. Returns false when poll or read failed, when the connection ended, or when a
// blocking wait timed out after serving was complete. Held text is forwarded before returning
// false.
bool IncrementalServer::FindNextRequest(char* destination, int* size, bool blocking) {
    const size_t wanted = static_cast<size_t>(*size);
    for (;;) {
        // A magic in the last four bytes may still be followed by the rest
        // of a request: it is looked at again once more bytes arrived.
        std::optional<size_t> magic;
        for (size_t p = 0; p + sizeof(kRequestMagic) < receive_buffer_.size(); ++p) {
            if (memcmp(receive_buffer_.data() + p, kRequestMagic, sizeof(kRequestMagic)) == 0) {
                magic = p;
                break;
            }
        }
        if (magic) {
            // Text in front of the magic is forwarded, which leaves the magic at offset 0 for the
            // copy below.
            ForwardToOutput(*magic);
        } else {
            // Only the start of a magic waits for more bytes: anything else
            // (the end of the package manager's verdict) goes on at once.
            ForwardToOutput(receive_buffer_.size() - partial_magic_at_end());
        }
        // A full request is the magic plus wanted field bytes; with fewer held, the loop waits for
        // more.
        if (magic && receive_buffer_.size() >= sizeof(kRequestMagic) + wanted) {
            memcpy(destination, receive_buffer_.data() + sizeof(kRequestMagic), wanted);
            erase_buffer_head(sizeof(kRequestMagic) + wanted);
            return true;
        }

        pollfd pfd = {connection_.get(), POLLIN, 0};
        // Non-blocking mode polls with a zero timeout so that queued prefetch work is not held up.
        int timeout_ms = blocking ? static_cast<int>(poll_timeout_.count()) : 0;
        int ready;
        do {
            ready = poll(&pfd, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            int error = errno;
            ForwardToOutput(receive_buffer_.size());
            D_TRACE(INCREMENTAL) << StringPrintf("Failed to poll: %s", strerror(error));
            return false;
        }
        // A timeout before serving is complete, and every non-blocking miss, reaches the caller as
        // an empty answer.
        if (ready == 0) {
            if (blocking) {
                fprintf(stderr, "Timed out waiting for data from device.\n");
                if (serving_complete_) {
                    ForwardToOutput(receive_buffer_.size());
                    return false;
                }
            }
            *size = 0;
            return true;
        }

        const size_t held = receive_buffer_.size();
        // The buffer is grown to full capacity for the read, then cut back to the held bytes plus
        // what arrived.
        receive_buffer_.resize(kReceiveBufferSize);
        ssize_t count = TEMP_FAILURE_RETRY(
                read(connection_.get(), receive_buffer_.data() + held, kReceiveBufferSize - held));
        int error = errno;
        receive_buffer_.resize(held + static_cast<size_t>(std::max<ssize_t>(count, 0)));
        // End of stream or a read error: the held text is forwarded and the caller treats the
        // connection as ended.
        if (count <= 0) {
            D_TRACE(INCREMENTAL) << StringPrintf("Failed to read from fd %d: %d. Exit",
                                                 connection_.get(), count < 0 ? error : 0);
            ForwardToOutput(receive_buffer_.size());
            return false;
        }
    }
}

// Decodes the fields in big-endian order: a 2-byte type, a 2-byte file id, then a 4-byte block
// index. Returns nullopt when no request arrived in time.
std::optional<IncrementalServer::Request> IncrementalServer::NextRequest(bool blocking) {
    char fields[kRequestSize];
    int size = kRequestSize;
    // An ended connection reads as the device saying goodbye.
    if (!FindNextRequest(fields, &size, blocking)) return Request{kDestroy, 0, 0};
    if (size < kRequestSize) return std::nullopt;
    uint16_t type, file_id;
    uint32_t block_idx;
    memcpy(&type, fields, 2);
    memcpy(&file_id, fields + 2, 2);
    memcpy(&block_idx, fields + 4, 4);
    return Request{static_cast<RequestType>(be16toh(type)), static_cast<FileId>(be16toh(file_id)),
                   static_cast<BlockIdx>(be32toh(block_idx))};
}

// Appends one record. The caller keeps each record within the headroom. With flush set the chunk
// goes out now; otherwise it goes once its position passes kChunkFlushSize.
void IncrementalServer::QueueBytes(const void* bytes, size_t size, bool flush) {
    memcpy(pending_chunk_.data() + write_position_, bytes, size);
    write_position_ += size;
    if (flush || write_position_ > kChunkFlushSize) FlushChunk();
}

// The length prefix counts only the records. Example: one 10-byte end-of-data record puts the
// position at 14, so the prefix says 10. A chunk holding nothing but its prefix is not sent. The
// position resets whether or not the write succeeded.
void IncrementalServer::FlushChunk() {
    if (write_position_ == kChunkLengthSize) return;
    uint32_t length = htobe32(static_cast<uint32_t>(write_position_ - kChunkLengthSize));
    memcpy(pending_chunk_.data(), &length, sizeof(length));
    if (!writex(connection_, pending_chunk_.data(), write_position_)) {
        fprintf(stderr, "Failed to write %d bytes\n", static_cast<int>(write_position_));
    }
    sent_total_ += static_cast<int64_t>(write_position_);
    write_position_ = kChunkLengthSize;
}

// Reads the tree block straight behind the header space, so the record needs no copy; the header
// carries the number of bytes read.
bool IncrementalServer::SendHashBlock(FileId file_id, BlockIdx tree_block_idx) {
    File& file = files_[static_cast<size_t>(file_id)];
    uint8_t record[ResponseHeader::kSize + kBlockSize];
    ssize_t count = file.ReadTreeBlock(tree_block_idx, record + ResponseHeader::kSize);
    if (count <= 0) {
        fprintf(stderr, "Failed to get data for %s.idsig at blockIdx=%d.\n", file.path.c_str(),
                tree_block_idx);
        return false;
    }
    ResponseHeader header{file_id, BlockType::kHashTree, BlockCompression::kNone, tree_block_idx,
                          static_cast<uint16_t>(count)};
    header.Serialize(record);
    QueueBytes(record, ResponseHeader::responseSizeFor(static_cast<size_t>(count)), false);
    return true;
}

// In sent_tree_blocks the upper levels come first, then the leaves, one leaf per kHashesPerBlock
// data blocks. Example with H hashes per block, 4 tree blocks and 3 leaves: upper is 1, so data
// block 2H+5 maps to leaf 1+2 = 3. Returns false only when a tree block cannot be read.
bool IncrementalServer::SendHashBlocksFor(FileId file_id, BlockIdx block_idx) {
    File& file = files_[static_cast<size_t>(file_id)];
    // A file of one block or less has a signature file but no tree: its
    // one block is checked against the signature itself.
    if (!file.hasTree() || file.sent_tree_blocks.empty()) return true;
    const BlockIdx tree_blocks = static_cast<BlockIdx>(file.sent_tree_blocks.size());
    const BlockIdx leaf_blocks = (file.block_count + kHashesPerBlock - 1) / kHashesPerBlock;
    const BlockIdx upper_blocks = tree_blocks - leaf_blocks;

    const BlockIdx leaf = upper_blocks + block_idx / kHashesPerBlock;
    if (file.sent_tree_blocks[static_cast<size_t>(leaf)]) return true;
    if (!SendHashBlock(file_id, leaf)) return false;
    file.sent_tree_blocks[static_cast<size_t>(leaf)] = true;

    // The upper levels go once, with the first leaf.
    if (upper_blocks == 0 || file.sent_tree_blocks[0]) return true;
    for (BlockIdx i = 0; i < upper_blocks; ++i) {
        if (!SendHashBlock(file_id, i)) return false;
        file.sent_tree_blocks[static_cast<size_t>(i)] = true;
    }
    return true;
}

// Steps run in order: range check, already-sent check, hash blocks, read, compress. The sent flag
// and count change only once the record is queued, so a failed read leaves the block to be
// requested again.
BlockSendResult IncrementalServer::SendBlock(FileId file_id, BlockIdx block_idx, bool flush) {
    File& file = files_[static_cast<size_t>(file_id)];
    if (block_idx >= file.block_count) {
        D_TRACE(INCREMENTAL) << StringPrintf("Skipped reading file %s at block %d (past end).",
                                             file.path.c_str(), block_idx);
        return BlockSendResult::kSkipped;
    }
    if (file.sent_blocks[static_cast<size_t>(block_idx)]) return BlockSendResult::kSkipped;
    if (!SendHashBlocksFor(file_id, block_idx)) return BlockSendResult::kError;

    char data[kBlockSize];
    bool zip_compressed = false;
    ssize_t count = file.ReadDataBlock(block_idx, data, &zip_compressed);
    if (count < 0) {
        fprintf(stderr, "Failed to get data for %s at blockIdx=%d (%d).\n", file.path.c_str(),
                block_idx, errno);
        return BlockSendResult::kError;
    }

    uint8_t record[ResponseHeader::kSize + kCompressBound];
    char* payload = reinterpret_cast<char*>(record + ResponseHeader::kSize);
    // LZ4 writes straight into the record's payload. A zero result, or one not below
    // kCompressedSizeLimit, falls back to the raw bytes copied into the same place.
    int compressed = zip_compressed ? 0
                                    : LZ4_compress_default(data, payload, static_cast<int>(count),
                                                           kCompressBound);
    ResponseHeader header{file_id, BlockType::kData, BlockCompression::kNone, block_idx, 0};
    if (compressed > 0 && compressed < kCompressedSizeLimit) {
        header.compression = BlockCompression::kLz4;
        header.block_size = static_cast<uint16_t>(compressed);
        ++compressed_count_;
    } else {
        memcpy(payload, data, static_cast<size_t>(count));
        header.block_size = static_cast<uint16_t>(count);
        ++uncompressed_count_;
    }
    header.Serialize(record);
    file.sent_blocks[static_cast<size_t>(block_idx)] = true;
    ++file.sent_count;
    QueueBytes(record, ResponseHeader::responseSizeFor(header.block_size), flush);
    return BlockSendResult::kSent;
}

// File id -1, serialized as 0xFFFF, with a zero size marks the end of data; this record is flushed
// at once.
bool IncrementalServer::SendEndOfData() {
    uint8_t record[ResponseHeader::kSize];
    ResponseHeader header{-1, BlockType::kData, BlockCompression::kNone, 0, 0};
    header.Serialize(record);
    QueueBytes(record, sizeof(record), true);
    return true;
}

// Works from the front of the queue: each job's priority blocks first, then its range, until 128
// blocks have been sent. Blocks already sent or past the end cost nothing. A block that fails is
// reported and passed over. A job that runs out of budget stays at the front for the next call.
void IncrementalServer::PrefetchSome() {
    int budget = kPrefetchBudget;
    while (!prefetches_.empty() && budget > 0) {
        PrefetchState& job = prefetches_.front();
        const std::vector<BlockIdx>& priority = job.file->PriorityBlocks();
        const FileId id = job.file->id;
        for (; job.priority_index < priority.size() && budget > 0; ++job.priority_index) {
            BlockSendResult result = SendBlock(id, priority[job.priority_index], false);
            if (result == BlockSendResult::kSent) {
                --budget;
            } else if (result == BlockSendResult::kError) {
                fprintf(stderr, "Failed to send priority block %d\n",
                        static_cast<int>(job.priority_index));
            }
        }
        for (; job.overall_index < job.overall_end && budget > 0; ++job.overall_index) {
            BlockSendResult result = SendBlock(id, job.overall_index, false);
            if (result == BlockSendResult::kSent) {
                --budget;
            } else if (result == BlockSendResult::kError) {
                fprintf(stderr, "Failed to send block %d\n", job.overall_index);
            }
        }
        if (job.done()) prefetches_.pop_front();
    }
}

// serving_complete_ lets FindNextRequest end the server at the next blocking timeout; everything
// else here only logs statistics when tracing is on.
bool IncrementalServer::MarkServingComplete(
        std::optional<std::chrono::steady_clock::time_point> start, int misses, int misses_sent) {
    serving_complete_ = true;
    if (ADB_TRACING_ENABLED(INCREMENTAL)) {
        double elapsed_ms = 0;
        if (start) {
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - *start);
            elapsed_ms = static_cast<double>(elapsed.count()) / 1000.0;
        }
        LOG(DEBUG) << StringPrintf(
                "Streaming completed.\nMisses: %d, of those unique: %d; sent compressed: %d, "
                "uncompressed: %d, mb: %.3f\nTotal time taken: %.3fms",
                misses, misses_sent, compressed_count_, uncompressed_count_,
                static_cast<double>(sent_total_) / 1024 / 1024, elapsed_ms);
    }
    return true;
}

// True once every file's sent count has reached its block count.
bool IncrementalServer::AllFilesSent() const {
    return std::all_of(files_.begin(), files_.end(),
                       [](const File& file) { return file.sent_count == file.block_count; });
}

// Every miss is counted, valid or not; misses_sent counts only the blocks this call actually sent,
// not ones sent earlier.
void IncrementalServer::HandleMissingBlock(const Request& request, int* misses,
                                           int* misses_sent) {
    ++*misses;
    const FileId id = request.file_id;
    if (id < 0 || static_cast<size_t>(id) >= files_.size() || request.block_idx < 0 ||
        request.block_idx >= files_[static_cast<size_t>(id)].block_count) {
        fprintf(stderr, "Received invalid data request for file_id %hd block_idx %d.\n", id,
                request.block_idx);
        return;
    }
    File& file = files_[static_cast<size_t>(id)];
    if (ADB_TRACING_ENABLED(INCREMENTAL)) {
        const std::vector<BlockIdx>& priority = file.PriorityBlocks();
        auto it = std::find(priority.begin(), priority.end(), request.block_idx);
        int position = it == priority.end() ? -1 : static_cast<int>(it - priority.begin());
        LOG(DEBUG) << StringPrintf("\tMISSING BLOCK: reading file %d block %04d (in priority: %d "
                                   "of %d)",
                                   id, request.block_idx, position,
                                   static_cast<int>(priority.size()));
    }
    // flush set puts the block on the wire before the server goes back to reading.
    BlockSendResult result = SendBlock(id, request.block_idx, true);
    if (result == BlockSendResult::kError) {
        fprintf(stderr, "Failed to send block %d.\n", request.block_idx);
    } else if (result == BlockSendResult::kSent) {
        ++*misses_sent;
        // The device will soon want the blocks behind it.
        prefetches_.emplace_front(&file, request.block_idx + 1, kReadAheadBlocks);
    }
}

// Each file id is prefetched at most once; repeats and out-of-range ids are only reported.
void IncrementalServer::HandlePrefetch(const Request& request,
                                       std::unordered_set<FileId>* prefetched) {
    const FileId id = request.file_id;
    if (id < 0 || static_cast<size_t>(id) >= files_.size()) {
        fprintf(stderr, "Received invalid prefetch request for file_id %hd\n", id);
        return;
    }
    if (!prefetched->insert(id).second) {
        fprintf(stderr, "Received duplicate prefetch request for file_id %hd\n", id);
        return;
    }
    D_TRACE(INCREMENTAL) << StringPrintf("Received prefetch request for file_id %hd.", id);
    prefetches_.emplace_back(&files_[static_cast<size_t>(id)]);
}

// Returns false only when the handshake write fails, and true when the device says goodbye or the
// connection ends.
bool IncrementalServer::Run() {
    static constexpr char kHandshake[] = "OKAY";
    if (!writex(connection_, kHandshake, 4)) {
        fprintf(stderr, "Connection is dead. Abort.\n");
        return false;
    }

    std::unordered_set<FileId> prefetched;
    bool end_of_data_sent = false;
    int misses = 0;
    int misses_sent = 0;
    std::optional<std::chrono::steady_clock::time_point> start;
    for (;;) {
        // End of data is sent once, when no prefetch is queued and every block of every file has
        // been sent.
        if (!end_of_data_sent && prefetches_.empty() && AllFilesSent()) {
            fprintf(stderr, "All files should be loaded. Notifying the device.\n");
            SendEndOfData();
            end_of_data_sent = true;
        }
        // The server blocks only while the prefetch queue is empty. Queued records are flushed
        // first so the device has them during the wait.
        const bool blocking = prefetches_.empty();
        if (blocking) FlushChunk();

        std::optional<Request> request = NextRequest(blocking);
        // Elapsed time for the statistics runs from the first return of NextRequest.
        if (!start) start = std::chrono::steady_clock::now();
        if (request) {
            switch (request->type) {
                case kDestroy:
                    return true;
                case kServingComplete:
                    MarkServingComplete(start, misses, misses_sent);
                    break;
                case kBlockMissing:
                    HandleMissingBlock(*request, &misses, &misses_sent);
                    break;
                case kPrefetch:
                    HandlePrefetch(*request, &prefetched);
                    break;
                default:
                    fprintf(stderr, "Invalid request %hd,%hd,%d.\n", request->type,
                            request->file_id, request->block_idx);
                    break;
            }
        }
        // Another slice of prefetching runs after every request and after every empty wait.
        PrefetchSome();
    }
}

// Takes ownership of both descriptors. A file's id is its position in the argument list, the same
// position the client's install description gives as INDEX. Any file that cannot be opened ends
// the process.
bool serve_files(int connection_fd, int output_fd, int file_count, const char** file_paths) {
    unique_fd connection(connection_fd);
    unique_fd output(output_fd);
    if (file_count <= 0) terminate_with_message("inc-server: must specify at least one file.");

    std::vector<File> files;
    files.reserve(static_cast<size_t>(file_count));
    for (int i = 0; i < file_count; ++i) {
        const std::string path = file_paths[i];
        auto [fd, size] = open_served_file(path);
        auto [tree_fd, tree_offset] = open_hash_tree(size, path);
        files.emplace_back(path, static_cast<FileId>(i), size, std::move(fd), tree_offset,
                           std::move(tree_fd));
    }

    IncrementalServer server(std::move(connection), std::move(output), std::move(files));
    // Printed before standard output is closed; from then on only the output descriptor carries
    // text.
    printf("Serving...\n");
    fflush(stdout);
    // The device connection and the output descriptor are all this process
    // talks through from now on.
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    return server.Run();
}

}  // namespace incremental
