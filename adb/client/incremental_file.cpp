// A file as the block server serves it: its blocks, its hash tree from the
// signature file beside it, and what has been sent of both.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/endian.h>
#include <android-base/macros.h>
#include <android-base/stringprintf.h>

#include "adb_trace.h"
#include "adb_utils.h"
#include "client/incremental_server.h"

using android::base::StringPrintf;

namespace incremental {

// Writes 10 bytes, multi-byte fields big-endian: file id (2), block type (1), compression (1),
// block index (4), payload length (2). A file id of -1 becomes 0xFFFF.
void ResponseHeader::Serialize(uint8_t* out) const {
    uint16_t id = htobe16(static_cast<uint16_t>(file_id));
    uint32_t index = htobe32(static_cast<uint32_t>(block_idx));
    uint16_t length = htobe16(block_size);
    memcpy(out, &id, 2);
    out[2] = static_cast<uint8_t>(block_type);
    out[3] = static_cast<uint8_t>(compression);
    memcpy(out + 4, &index, 4);
    memcpy(out + 8, &length, 2);
}

// sent_blocks holds one flag per data block and sent_tree_blocks one per tree block. The priority
// list is computed once, from the path, descriptor and size.
File::File(std::string path, FileId id, int64_t size, unique_fd fd, off64_t tree_offset,
           unique_fd tree_fd)
    : path(std::move(path)),
      id(id),
      size(size),
      block_count(data_block_count(size)),
      sent_blocks(static_cast<size_t>(block_count)),
      sent_tree_blocks(static_cast<size_t>(tree_block_count(size))),
      fd_(std::move(fd)),
      tree_offset_(tree_offset),
      tree_fd_(std::move(tree_fd)) {
    priority_blocks_ = priority_blocks_for_file(this->path, fd_, size);
}

// Reads at block_idx * kBlockSize and returns the number of bytes read, which is fewer than a
// block for the file's last block.
ssize_t File::ReadDataBlock(BlockIdx block_idx, void* buffer, bool* zip_compressed) const {
    // Whole-file compression is never known here, so every block may be
    // compressed on the wire.
    *zip_compressed = false;
    return TEMP_FAILURE_RETRY(pread64(fd_.get(), buffer, kBlockSize,
                                      static_cast<off64_t>(block_idx) * kBlockSize));
}

// Tree blocks are numbered from tree_offset_, where the tree starts inside the signature file.
ssize_t File::ReadTreeBlock(BlockIdx tree_block_idx, void* buffer) const {
    return TEMP_FAILURE_RETRY(
            pread64(tree_fd_.get(), buffer, kBlockSize,
                    tree_offset_ + static_cast<off64_t>(tree_block_idx) * kBlockSize));
}

// The file size comes from stat; a file that cannot be statted or opened ends the process.
std::pair<unique_fd, int64_t> open_served_file(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        terminate_with_message("inc-server: failed to stat input file '%s'.", path.c_str());
    }
    unique_fd fd(TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!fd.ok()) terminate_with_message("inc-server: failed to open file '%s'.", path.c_str());
    return {std::move(fd), st.st_size};
}

// A missing signature file gives an invalid descriptor and offset 0, so the file is served without
// a tree. A tree whose size differs from tree_byte_size(file_size) ends the process.
std::pair<unique_fd, off64_t> open_hash_tree(int64_t file_size, const std::string& path) {
    std::string signature_path = path + ".idsig";
    unique_fd fd(TEMP_FAILURE_RETRY(open(signature_path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!fd.ok()) {
        D_TRACE(INCREMENTAL) << StringPrintf("No signature file found for '%s'('%s')",
                                             path.c_str(), signature_path.c_str());
        return {};
    }
    auto [tree_offset, tree_size] = skip_signature_header(fd);
    const int64_t expected = tree_byte_size(file_size);
    if (tree_size != expected) {
        terminate_with_message("Verity tree size mismatch in signature file: %s [was %lld, expected %lld].",
                               signature_path.c_str(), static_cast<long long>(tree_size),
                               static_cast<long long>(expected));
    }
    // The block counts are computed only for the trace line.
    const int32_t tree_blocks = static_cast<int32_t>(tree_size / kBlockSize);
    const int32_t leaf_blocks =
            (data_block_count(file_size) + kHashesPerBlock - 1) / kHashesPerBlock;
    D_TRACE(INCREMENTAL) << StringPrintf("Verity tree loaded: %s, tree size: %d (%d blocks, %d leafs)",
                                         signature_path.c_str(), static_cast<int>(tree_size),
                                         tree_blocks, leaf_blocks);
    return {std::move(fd), tree_offset};
}

}  // namespace incremental
