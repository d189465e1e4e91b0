// Test packages for incremental install: small zips and APKs with or without
// an APK signing block, and ".idsig" signature files, built from bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ZipFixtureEntry {
    std::string name;
    std::string data;
    bool compress = false;
};

// A zip archive of the entries, in order; the comment is appended to the
// end-of-central-directory record.
std::string build_zip(const std::vector<ZipFixtureEntry>& entries, const std::string& comment = "");

// The zip with an APK signing block of block_size bytes (at least 53) inserted in
// front of its central directory (the directory's offset moved to match).
std::string add_signing_block(const std::string& zip, size_t block_size);

// Offsets of a zip built above: the central directory and the end record.
size_t zip_central_directory_offset(const std::string& zip);
size_t zip_end_record_offset(const std::string& zip);

// An APK of about `size` bytes: manifest, classes.dex, resources.arsc, a
// native library and a large stored asset (half compressible, half random),
// with a signing block of 8 KiB unless told otherwise.
std::string synthetic_apk(size_t size, uint32_t seed, bool signing_block = true);

// An APK of exactly `size` bytes (at least 75): an empty zip behind a
// signing block, padded with its comment. Its one priority block is block 0.
std::string tiny_apk(size_t size);

// Bytes from a seeded generator.
std::string random_bytes(size_t size, uint32_t seed);

// Hash-tree blocks of a file of that size, worked out on their own here.
size_t fixture_tree_blocks(uint64_t file_size);

// A signature file: version, hashing information, signing information, the
// tree size and a tree of random bytes (tree_size < 0: the right size for
// file_size).
std::string signature_file(uint64_t file_size, const std::string& hashing,
                           const std::string& signing, int64_t tree_size = -1,
                           int32_t version = 2);
// The signature bytes the client sends for such a file.
std::string signature_bytes(const std::string& hashing, const std::string& signing,
                            int32_t version = 2);

// Base64 with padding, written out here on its own.
std::string base64_text(const std::string& bytes);

void write_file(const std::string& path, const std::string& data);
