/*
 * Computes hash-tree sizes from block counts and reads the header of a ".idsig" file, either
 * collecting its bytes or seeking past them. It also finds an APK's signing block by locating the
 * zip end-of-central-directory record and checking the magic just before the central directory.
 * The priority block list is built as the zip tail first, then the blocks of entries the installer
 * reads, with later repeats dropped. value_at is the shared raw reader: it yields all bits set on
 * a short or negative read, so comparisons against signatures and magics simply fail. Entry
 * positions come from libziparchive reading a read-only mapping of the file.
 */
#include "client/incremental_utils.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <android-base/endian.h>
#include <android-base/file.h>
#include <android-base/mapped_file.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <ziparchive/zip_archive.h>

#include "adb_trace.h"

using android::base::StringPrintf;

namespace incremental {
namespace {

constexpr uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
// The fixed length of the end record without its comment. The fields used below are the directory
// size at offset 12 and the comment length at offset 20.
constexpr int kEndOfCentralDirectorySize = 22;
constexpr int kMaxCommentSize = 65535;
// "APK Sig Block 42" read as two little-endian 64-bit numbers.
constexpr uint64_t kApkSigBlockMagicLow = 0x20676953204b5041;
constexpr uint64_t kApkSigBlockMagicHigh = 0x3234206b636f6c42;
// Blocks at the end of the file that the installer reads first.
constexpr int64_t kZipTailBlocks = 17;

// A 4-byte little-endian field read at the current position; -1 when the
// file ends first.
int32_t read_int32(borrowed_fd fd) {
    int32_t value = -1;
    if (!android::base::ReadFully(fd, &value, sizeof(value))) return -1;
    return static_cast<int32_t>(le32toh(static_cast<uint32_t>(value)));
}

void append_bytes(std::vector<char>* bytes, const void* data, size_t size) {
    const char* begin = static_cast<const char*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

// Appends the length field and the bytes of one information field; false
// when the length is negative or above the budget left.
bool append_info_field(borrowed_fd fd, int32_t* budget, std::vector<char>* bytes) {
    int32_t length = read_int32(fd);
    if (length < 0 || length > *budget) return false;
    // A zero-length field adds nothing, not even its length field, and leaves the budget
    // unchanged.
    if (length == 0) return true;
    *budget -= length;
    uint32_t length_bytes = htole32(static_cast<uint32_t>(length));
    append_bytes(bytes, &length_bytes, sizeof(length_bytes));
    size_t start = bytes->size();
    bytes->resize(start + static_cast<size_t>(length));
    // Bytes the file lacks stay zero.
    android::base::ReadFully(fd, bytes->data() + start, static_cast<size_t>(length));
    return true;
}

struct ZipArchiveCloser {
    void operator()(ZipArchive* archive) const { CloseArchive(archive); }
};
using ZipArchivePtr = std::unique_ptr<ZipArchive, ZipArchiveCloser>;

// The archive read in place from a read-only mapping of the whole file; the
// mapping must outlive the archive.
ZipArchivePtr openZipArchive(borrowed_fd fd, int64_t file_size,
                             std::unique_ptr<android::base::MappedFile>* mapping) {
    *mapping = android::base::MappedFile::FromOsHandle(fd.get(), 0,
                                                       static_cast<size_t>(file_size), PROT_READ);
    if (*mapping == nullptr) {
        D_TRACE(INCREMENTAL) << StringPrintf("%s failed at FromOsHandle: %d", "openZipArchive",
                                             errno);
        return nullptr;
    }
    ZipArchiveHandle handle = nullptr;
    if (OpenArchiveFromMemory((*mapping)->data(), (*mapping)->size(), "apk_mapping", &handle) !=
        0) {
        D_TRACE(INCREMENTAL) << StringPrintf("%s failed at OpenArchiveFromMemory: %d",
                                             "openZipArchive", errno);
        // The handle is released whether or not the archive opened.
        CloseArchive(handle);
        return nullptr;
    }
    return ZipArchivePtr(handle);
}

void trace_priority_entry(std::string_view name, int64_t count) {
    D_TRACE(INCREMENTAL) << StringPrintf("\tadding to priority blocks: '%.*s' (%d)",
                                         static_cast<int>(name.size()), name.data(),
                                         static_cast<int>(count));
}

}  // namespace

// Rounds up: 4096 bytes give 1 block, 4097 give 2, and 0 or a negative size gives 0.
BlockIdx data_block_count(int64_t file_size) {
    if (file_size <= 0) return 0;
    return static_cast<BlockIdx>((file_size - 1) / kBlockSize + 1);
}

BlockIdx tree_block_count(int64_t file_size) {
    int64_t blocks = data_block_count(file_size);
    BlockIdx total = 0;
    // Each pass counts the blocks of the next level up, where one block holds 128 digests. A
    // single data block needs no tree.
    while (blocks > 1) {
        blocks = (blocks + kHashesPerBlock - 1) / kHashesPerBlock;
        total += static_cast<BlockIdx>(blocks);
    }
    return total;
}

int64_t tree_byte_size(int64_t file_size) {
    return static_cast<int64_t>(tree_block_count(file_size)) * kBlockSize;
}

std::pair<std::vector<char>, int32_t> read_signature_header(borrowed_fd fd) {
    std::vector<char> bytes;
    // The version goes back to little-endian so the bytes match the file. A file that ends first
    // gives -1, which is all bits set either way.
    uint32_t version = htole32(static_cast<uint32_t>(read_int32(fd)));
    append_bytes(&bytes, &version, sizeof(version));

    int32_t budget = kMaxSignatureInfoBytes;
    // The hashing information, then the signing information.
    for (int field = 0; field < 2; ++field) {
        if (!append_info_field(fd, &budget, &bytes)) return {};
    }
    // Read after both fields. A file ending here yields -1, which matches no computed size.
    int32_t tree_size = read_int32(fd);
    return {std::move(bytes), tree_size};
}

std::pair<off64_t, int64_t> skip_signature_header(borrowed_fd fd) {
    lseek64(fd.get(), 4, SEEK_CUR);  // the version
    int32_t hashing_size = read_int32(fd);
    // A negative hashing size is treated as empty rather than seeking backwards.
    lseek64(fd.get(), std::max(hashing_size, 0), SEEK_CUR);
    int32_t signing_size = read_int32(fd);
    off64_t position = signing_size < 0 ? -1 : lseek64(fd.get(), signing_size, SEEK_CUR);
    int32_t tree_size = read_int32(fd);
    // The position was taken before the tree size was read, so the 4 bytes of that field are added
    // to reach the tree's start.
    return {position + 4, tree_size};
}

uint64_t value_at(borrowed_fd fd, off64_t offset, int width) {
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives
    // 0xFFFF.
    uint64_t all_set = width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
    uint8_t bytes[8] = {};
    if (offset < 0 || !android::base::ReadFullyAtOffset(fd, bytes, static_cast<size_t>(width),
                                                         offset)) {
        return all_set;
    }
    uint64_t value = 0;
    // Builds the number from the highest byte down: bytes {0x01, 0x02} at width 2 give 0x0201.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

off64_t central_directory_offset(borrowed_fd fd, int64_t file_size) {
    // Tries every comment length from 0 upward. A candidate counts only if its own comment-length
    // field equals the bytes that actually follow it. Candidates before the start of a small file
    // read as all bits set and never match.
    for (int64_t comment = 0; comment < file_size && comment <= kMaxCommentSize; ++comment) {
        off64_t candidate = file_size - kEndOfCentralDirectorySize - comment;
        if (value_at(fd, candidate, 4) != kEndOfCentralDirectorySignature) continue;
        if (value_at(fd, candidate + 20, 2) != static_cast<uint64_t>(comment)) continue;
        // Per the zip format, the field at +12 is the directory's size, so the directory is taken
        // to end exactly where the record begins.
        return candidate - static_cast<off64_t>(value_at(fd, candidate + 12, 4));
    }
    return -1;
}

off64_t signing_block_offset(borrowed_fd fd, int64_t file_size) {
    off64_t directory = central_directory_offset(fd, file_size);
    // The checks below read back 24 bytes before the directory (the footer size and the 16-byte
    // magic). Anything closer to the file start cannot hold a block.
    if (directory < 32) return -1;
    if (value_at(fd, directory - 16, 8) != kApkSigBlockMagicLow ||
        value_at(fd, directory - 8, 8) != kApkSigBlockMagicHigh) {
        return -1;
    }
    // Only the low 4 bytes of the 8-byte footer size are read. The size excludes the block's own
    // leading 8-byte size field, hence the extra 8: a directory at 10000 with size 2000 gives a
    // start of 7992.
    uint64_t block_size = value_at(fd, directory - 24, 4);
    off64_t start = directory - static_cast<off64_t>(block_size) - 8;
    // The leading size field must repeat the footer's size.
    if (start < 0 || value_at(fd, start, 4) != block_size) return -1;
    return start;
}

std::vector<BlockIdx> zip_tail_priority_blocks(off64_t signing_block_start, int64_t file_size) {
    // For a block starting at 8000 in a 100000-byte file: first is 1 and last is 24, so there are
    // 24 blocks. That gives 8..24, then 1..7, then 0.
    const int64_t first = signing_block_start / kBlockSize;
    const int64_t last = file_size / kBlockSize;
    const int64_t count = last - first + 1;
    std::vector<BlockIdx> blocks;
    if (count > kZipTailBlocks) {
        for (int64_t i = last - (kZipTailBlocks - 1); i <= last; ++i) blocks.push_back(i);
        for (int64_t i = first; i <= last - kZipTailBlocks; ++i) blocks.push_back(i);
    } else {
        for (int64_t i = first; i <= last; ++i) blocks.push_back(i);
    }
    // Block 0 is appended even when already listed; remove_duplicates later keeps only its first
    // place.
    blocks.push_back(0);
    return blocks;
}

bool is_priority_entry(std::string_view name) {
    return (android::base::StartsWith(name, "lib/") && android::base::EndsWith(name, ".so")) ||
           name == "resources.arsc" || name == "AndroidManifest.xml" || name == "classes.dex";
}

void append_block_range(std::vector<BlockIdx>* blocks, int64_t start, int64_t count,
                        BlockIdx block_count) {
    // A corrupt entry may claim any length: only blocks of the file count.
    int64_t begin = std::max<int64_t>(start, 0);
    int64_t end = std::min<int64_t>(start + count, block_count);
    for (int64_t i = begin; i < end; ++i) blocks->push_back(static_cast<BlockIdx>(i));
}

std::vector<BlockIdx> InstallationPriorityBlocks(borrowed_fd fd, int64_t file_size) {
    std::unique_ptr<android::base::MappedFile> mapping;
    ZipArchivePtr archive = openZipArchive(fd, file_size, &mapping);
    if (!archive) return {};

    void* cookie = nullptr;
    if (StartIteration(archive.get(), &cookie) != 0) {
        D_TRACE(INCREMENTAL) << StringPrintf("%s failed at StartIteration: %d",
                                             "InstallationPriorityBlocks", errno);
        return {};
    }
    const BlockIdx block_count = data_block_count(file_size);
    std::vector<BlockIdx> blocks;
    ZipEntry entry;
    std::string_view name;
    while (Next(cookie, &entry, &name) == 0) {
        if (!is_priority_entry(name)) continue;
        const int64_t first_block = entry.offset / kBlockSize;
        if (name == "classes.dex") {
            // Its first blocks: the installer reads the header.
            append_block_range(&blocks, first_block, 2, block_count);
            trace_priority_entry(name, 2);
            continue;
        }
        // The end covers the bytes stored for the entry (uncompressed only when stored as-is) plus
        // 16 for a data descriptor.
        int64_t end = entry.offset;
        end += entry.method == kCompressStored ? entry.uncompressed_length
                                               : entry.compressed_length;
        if (entry.has_data_descriptor) end += 16;
        // Inclusive of the block holding the end: offset 5000 with 10000 stored bytes ends at
        // 15000, which gives blocks 1 to 3 and a count of 3.
        const int64_t count = end / kBlockSize - first_block + 1;
        append_block_range(&blocks, first_block, count, block_count);
        trace_priority_entry(name, count);
    }
    EndIteration(cookie);
    return blocks;
}

// Keeps the first occurrence of each index in its original order, so the zip tail stays ahead of
// the entries.
std::vector<BlockIdx> remove_duplicates(const std::vector<BlockIdx>& blocks) {
    std::unordered_set<BlockIdx> seen;
    std::vector<BlockIdx> unique;
    unique.reserve(blocks.size());
    for (BlockIdx block : blocks) {
        if (seen.insert(block).second) unique.push_back(block);
    }
    return unique;
}

std::vector<BlockIdx> priority_blocks_for_file(const std::string& path, borrowed_fd fd,
                                               int64_t file_size) {
    // Any other file, or an APK without a signing block, gets no priority blocks, not even block
    // 0.
    if (!android::base::EndsWithIgnoreCase(path, ".apk")) return {};
    off64_t signing_block = signing_block_offset(fd, file_size);
    if (signing_block < 0) return {};
    std::vector<BlockIdx> blocks = zip_tail_priority_blocks(signing_block, file_size);
    std::vector<BlockIdx> installation = InstallationPriorityBlocks(fd, file_size);
    blocks.insert(blocks.end(), installation.begin(), installation.end());
    return remove_duplicates(blocks);
}

}  // namespace incremental
