#pragma once

// Small services of incremental install shared by the install client and the
// block server: the size of the hash tree of a file, the header of a
// package's ".idsig" signature file, and the blocks of an APK that the device
// reads first while it installs.

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <android-base/unique_fd.h>

namespace incremental {

using android::base::borrowed_fd;

inline constexpr int kBlockSize = 4096;
inline constexpr int kDigestSize = 32;
inline constexpr int kHashesPerBlock = kBlockSize / kDigestSize;  // 128
// The hashing and signing information of a signature file together.
inline constexpr int32_t kMaxSignatureInfoBytes = 8096 - 4;

using BlockIdx = int32_t;

// Number of data blocks of a file of that size.
BlockIdx data_block_count(int64_t file_size);

// Blocks of the hash tree that belongs to a file of that size: none for one
// block; one for 2 to 128 blocks; then the levels above it.
BlockIdx tree_block_count(int64_t file_size);
int64_t tree_byte_size(int64_t file_size);

// Reads the header of a signature file from the descriptor's current
// position. The signature bytes (the version, then the length and bytes of
// the hashing and of the signing information, each when not empty) and the
// stored tree size; no bytes and 0 when a length is negative or the two
// informations exceed their budget.
std::pair<std::vector<char>, int32_t> read_signature_header(borrowed_fd fd);

// Moves past the header: the offset of the hash tree in the file and the
// stored tree size.
std::pair<off64_t, int64_t> skip_signature_header(borrowed_fd fd);

// The blocks of the file at path to send first: for an APK with an APK
// signing block its zip tail and the blocks of the entries the installer
// reads first, without repeats; none for any other file.
std::vector<BlockIdx> priority_blocks_for_file(const std::string& path, borrowed_fd fd,
                                               int64_t file_size);

// The pieces of the above, each usable on its own.

// A little-endian number of width 2, 4 or 8 read at offset; every bit of
// that width set when fewer bytes can be read.
uint64_t value_at(borrowed_fd fd, off64_t offset, int width);
// Offset of the zip central directory, found from the end-of-central-
// directory record behind at most 65535 bytes of comment; -1 without one.
off64_t central_directory_offset(borrowed_fd fd, int64_t file_size);
// Start of the APK signing block that ends where the central directory
// begins; -1 without one.
off64_t signing_block_offset(borrowed_fd fd, int64_t file_size);
// The blocks from the signing block to the end of the file (its last 17
// first when there are more), then block 0.
std::vector<BlockIdx> zip_tail_priority_blocks(off64_t signing_block_start, int64_t file_size);
// The blocks of the entries that is_priority_entry accepts, in the
// archive's order, within the file's blocks.
std::vector<BlockIdx> InstallationPriorityBlocks(borrowed_fd fd, int64_t file_size);
bool is_priority_entry(std::string_view name);
// Appends count blocks from start on, clipped to the blocks [0, block_count).
void append_block_range(std::vector<BlockIdx>* blocks, int64_t start, int64_t count,
                        BlockIdx block_count);
// Removes every repeated index after its first occurrence.
std::vector<BlockIdx> remove_duplicates(const std::vector<BlockIdx>& blocks);

}  // namespace incremental
