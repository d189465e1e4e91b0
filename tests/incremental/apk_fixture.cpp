/*
 * Builds test inputs byte by byte. ZipWriter writes a zip to a temporary file, which is read back
 * into a string. Little-endian helpers then patch that string in place, either to add a trailing
 * comment or to splice an APK signing block in front of the central directory. Both patches depend
 * on zip_end_record_offset, so the end record is found again after any change that shifts bytes.
 * Signature files and client signature bytes are length-prefixed little-endian layouts. Their tree
 * contents and the file contents come from seeded random_bytes, so a test can regenerate the same
 * bytes and compare them.
 */
#include "apk_fixture.h"

#include <stdio.h>

#include <random>
#include <stdexcept>

#include <android-base/file.h>
#include <ziparchive/zip_writer.h>

namespace {

// Little-endian encoding of the low `width` bytes of value; higher bytes are dropped, so
// le(0x1234, 2) gives the bytes 0x34 then 0x12.
std::string le(uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Reads `width` bytes at `at` as little-endian, folding them in from the last byte down; there is
// no bounds check, so callers keep at + width inside bytes.
uint64_t read_le(const std::string& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Overwrites a fixed-width field in place, leaving the string's length unchanged.
void put_le(std::string* bytes, size_t at, uint64_t value, int width) {
    std::string field = le(value, width);
    bytes->replace(at, static_cast<size_t>(width), field);
}

}  // namespace

// The same size and seed always give the same bytes, so tests regenerate a file's contents to
// compare with what the server sends; only the low byte of each generator output is used.
std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xff);
    return out;
}

std::string build_zip(const std::vector<ZipFixtureEntry>& entries, const std::string& comment) {
    FILE* file = tmpfile();
    if (file == nullptr) throw std::runtime_error("tmpfile");
    {
        // The writer lives in its own scope, so it is gone before the file is rewound and read
        // back.
        ZipWriter writer(file);
        for (const ZipFixtureEntry& entry : entries) {
            if (writer.StartEntry(entry.name, entry.compress ? ZipWriter::kCompress : 0) != 0 ||
                writer.WriteBytes(entry.data.data(), entry.data.size()) != 0 ||
                writer.FinishEntry() != 0) {
                throw std::runtime_error("zip entry " + entry.name);
            }
        }
        if (writer.Finish() != 0) throw std::runtime_error("zip finish");
    }
    // Reads the finished archive back whole, 64 KiB at a time.
    rewind(file);
    std::string zip;
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) zip.append(buffer, count);
    fclose(file);
    // The end record is the last thing in the archive, so appending the comment and patching the
    // record's 2-byte comment length at offset 20 keeps the archive consistent.
    if (!comment.empty()) {
        size_t end = zip_end_record_offset(zip);
        put_le(&zip, end + 20, comment.size(), 2);
        zip += comment;
    }
    return zip;
}

size_t zip_end_record_offset(const std::string& zip) {
    // The end record is 22 bytes plus a comment of up to 65535 bytes, so each possible comment
    // length is tried from the end, smallest first. A candidate counts only if its signature
    // matches and its comment-length field equals the bytes that follow it; a 100-byte zip with a
    // 5-byte comment matches at offset 73.
    for (size_t comment = 0; comment <= 65535 && comment + 22 <= zip.size(); ++comment) {
        size_t at = zip.size() - 22 - comment;
        if (read_le(zip, at, 4) == 0x06054b50 && read_le(zip, at + 20, 2) == comment) return at;
    }
    throw std::runtime_error("no end record");
}

size_t zip_central_directory_offset(const std::string& zip) {
    // The end record keeps the central directory's 4-byte offset at byte 16.
    return static_cast<size_t>(read_le(zip, zip_end_record_offset(zip) + 16, 4));
}

std::string add_signing_block(const std::string& zip, size_t block_size) {
    // size field, one id-value pair, size field again, magic: block_size
    // bytes in all.
    const size_t pair_value = block_size > 52 ? block_size - 44 : 8;
    // The pair starts with an 8-byte length covering the 4-byte id and the value, so the block is
    // 44 bytes plus the value. For 8192 the value is 8148 bytes, the pairs 8160, and the size
    // field 8184, which is the block's length minus its leading size field. Sizes of 52 or less
    // still get an 8-byte value, giving 52 bytes.
    std::string pairs = le(pair_value + 4, 8) + le(0x7109871a, 4) + random_bytes(pair_value, 7);
    const uint64_t size = pairs.size() + 8 + 16;
    std::string block = le(size, 8) + pairs + le(size, 8) + "APK Sig Block 42";

    // The entries stay where they were, so the local offsets in the central directory remain
    // right; only the end record's directory offset grows by the block's size.
    size_t directory = zip_central_directory_offset(zip);
    std::string apk = zip.substr(0, directory) + block + zip.substr(directory);
    // Found again in the new string, since the insertion moved it.
    size_t end = zip_end_record_offset(apk);
    put_le(&apk, end + 16, directory + block.size(), 4);
    return apk;
}

std::string synthetic_apk(size_t size, uint32_t seed, bool signing_block) {
    std::string compressible;
    // A counting text line, repeated to half the size, makes the compressible half; for an odd
    // size the asset has size - 1 bytes.
    while (compressible.size() < size / 2) {
        compressible += "incremental install block " + std::to_string(compressible.size()) + "\n";
    }
    std::string asset = compressible.substr(0, size / 2) + random_bytes(size / 2, seed);
    // The asset is stored uncompressed, so its bytes appear in the APK as they are; each random
    // entry gets its own seed derived from `seed`.
    std::vector<ZipFixtureEntry> entries = {
            {"AndroidManifest.xml", std::string(3000, 'm'), true},
            {"classes.dex", random_bytes(20000, seed + 1), false},
            {"assets/data.bin", asset, false},
            {"resources.arsc", random_bytes(9000, seed + 2), false},
            {"lib/x86_64/libnative.so", random_bytes(30000, seed + 3), false},
            {"res/raw/notes.txt", std::string(5000, 'n'), true},
    };
    std::string zip = build_zip(entries);
    return signing_block ? add_signing_block(zip, 8192) : zip;
}

std::string tiny_apk(size_t size) {
    // An empty zip is only its 22-byte end record, and the smallest signing block is 53 bytes; the
    // comment pads the rest, so size 100 gives a 25-byte comment.
    constexpr size_t kEmptyZip = 22;
    constexpr size_t kSigningBlock = 53;
    if (size < kEmptyZip + kSigningBlock) throw std::runtime_error("tiny_apk: too small");
    std::string comment(size - kEmptyZip - kSigningBlock, 'c');
    return add_signing_block(build_zip({}, comment), kSigningBlock);
}

// Counts 4096-byte data blocks, then each level above holds ceil(previous / 128) blocks until one
// block remains; the data level itself is not counted. For 200 blocks this gives 2 leaf blocks and
// 1 top block, 3 in all; a one-block file needs none.
size_t fixture_tree_blocks(uint64_t file_size) {
    if (file_size == 0) return 0;
    uint64_t level = (file_size + 4095) / 4096;
    size_t total = 0;
    while (level > 1) {
        level = (level + 127) / 128;
        total += level;
    }
    return total;
}

std::string signature_bytes(const std::string& hashing, const std::string& signing,
                            int32_t version) {
    // Unlike signature_file, an empty field is left out together with its length prefix.
    std::string out = le(static_cast<uint32_t>(version), 4);
    if (!hashing.empty()) out += le(hashing.size(), 4) + hashing;
    if (!signing.empty()) out += le(signing.size(), 4) + signing;
    return out;
}

std::string signature_file(uint64_t file_size, const std::string& hashing,
                           const std::string& signing, int64_t tree_size, int32_t version) {
    // tree_size lets a test write a tree of the wrong size; the tree's bytes are seeded by the
    // file size, cut to 32 bits.
    const size_t tree = tree_size < 0 ? fixture_tree_blocks(file_size) * 4096
                                      : static_cast<size_t>(tree_size);
    // Layout: version, then hashing and signing each behind a 4-byte length, then the tree's
    // 4-byte length and the tree itself, all little-endian.
    return le(static_cast<uint32_t>(version), 4) + le(hashing.size(), 4) + hashing +
           le(signing.size(), 4) + signing + le(tree, 4) +
           random_bytes(tree, static_cast<uint32_t>(file_size));
}

void write_file(const std::string& path, const std::string& data) {
    // Throws so that a test cannot go on without its input file.
    if (!android::base::WriteStringToFile(data, path)) throw std::runtime_error("write " + path);
}

std::string base64_text(const std::string& bytes) {
    static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three input bytes is packed into 24 bits and read out as four 6-bit alphabet
    // indexes. Missing bytes of the last group read as zero and their characters become '=', so
    // the single byte 0x4D gives "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}
