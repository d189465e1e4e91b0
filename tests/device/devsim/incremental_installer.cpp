/*
 * Plays the device side of an incremental install against the host's block server over one shell
 * stream. RunIncrementalInstall hands the command words to an Installer. The Installer matches
 * each file description against its configured package and signature file, waits for the host's
 * OKAY, and writes block requests. It then reads length-prefixed chunks of block records, checking
 * each block against the expected bytes and the hash-tree order. On every path Finish writes a
 * verdict and drains the host's bytes; the report keeps the first error, per-file counts and the
 * records of the first chunk.
 */
#include "devsim/incremental_installer.h"

#include <string.h>

#include <openssl/base64.h>
#include <lz4.h>

#include "devsim/shell_script.h"

namespace devsim {
namespace {

constexpr size_t kPage = 4096;
// Hash pages hold 32-byte digests, so one leaf hash page covers 4096 / 32 = 128 data pages.
constexpr size_t kDigestsPerPage = kPage / 32;
// A record header is a 2-byte file, a 1-byte type, a 1-byte compression, a 4-byte block and a
// 2-byte size; the multi-byte fields are big-endian.
constexpr size_t kRecordHeader = 10;

// Little-endian read: bytes 03 01 00 00 give 0x103. A read past the end gives 0xffffffff, which
// the callers' size checks then reject.
uint32_t Le32(const std::string& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0xffffffff;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Big-endian read of width bytes with no bounds check; every caller checks the range first.
uint32_t Be(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Most significant byte first, so BeBytes(258, 2) gives 0x01 0x02.
std::string BeBytes(uint32_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// A 12-byte request: INCR, a 2-byte type, a 2-byte file index and a 4-byte block, all big-endian.
std::string Request(int type, int file, int block) {
    return "INCR" + BeBytes(static_cast<uint16_t>(type), 2) + BeBytes(static_cast<uint16_t>(file), 2) +
           BeBytes(static_cast<uint32_t>(block), 4);
}

// The host's bytes as one stream that can be read by exact counts.
class HostBytes {
  public:
    explicit HostBytes(ShellIo& io) : io_(io) {}

    // Reads stdin until at least size bytes are held and hands out exactly those, keeping the rest
    // for later calls. Returns false when stdin ends first.
    bool Take(size_t size, std::string* out) {
        while (held_.size() < size) {
            std::string piece;
            if (!io_.read_stdin(&piece)) return false;
            held_ += piece;
        }
        *out = held_.substr(0, size);
        held_.erase(0, size);
        return true;
    }

    // Reads and discards until the host ends the stream.
    void Drain() {
        std::string piece;
        while (io_.read_stdin(&piece)) {
        }
    }

  private:
    ShellIo& io_;
    std::string held_;
};

// One file as the device tracks it.
struct Expected {
    std::string name;
    const IncrementalPackage* package = nullptr;
    size_t pages = 0;
    size_t tree_pages = 0;
    // Hash pages above the leaf level; in the tree they come before the leaf pages.
    size_t upper_pages = 0;
    size_t tree_start = 0;  // offset of the tree in the signature file
    // Which data pages and which hash pages arrived, so that a repeated block is counted once.
    std::vector<bool> have;
    std::vector<bool> have_tree;
    IncrementalFileReport report;
};

// The signature bytes the host should send for a signature file: the
// version, then each non-empty information field with its length. Sets the
// tree's place and size.
bool ReadSignatureFile(const std::string& file, std::string* signature, size_t* tree_start,
                       size_t* tree_size) {
    // Example: a 4-byte version, a 3-byte field and an empty field put the tree size at offset 15
    // and the tree at offset 19. The empty field's length is left out of the signature.
    if (file.size() < 16) return false;
    size_t at = 0;
    *signature = file.substr(0, 4);
    at = 4;
    for (int field = 0; field < 2; ++field) {
        uint32_t length = Le32(file, at);
        // Out-of-range lengths, including Le32's 0xffffffff, fail here.
        if (length > file.size()) return false;
        if (length != 0) *signature += file.substr(at, 4 + length);
        at += 4 + length;
    }
    uint32_t tree = Le32(file, at);
    *tree_start = at + 4;
    *tree_size = tree;
    return *tree_start + tree <= file.size();
}

std::string DecodeBase64(const std::string& text, bool* ok) {
    size_t max = 0;
    *ok = EVP_DecodedLength(&max, text.size());
    if (!*ok) return {};
    std::string out(max, '\0');
    size_t length = 0;
    *ok = EVP_DecodeBase64(reinterpret_cast<uint8_t*>(out.data()), &length, max,
                           reinterpret_cast<const uint8_t*>(text.data()), text.size()) == 1;
    out.resize(length);
    return out;
}

// "NAME:SIZE:INDEX:SIGNATURE:1" split from the right (a name may hold ':').
bool ParseDescription(const std::string& word, std::string* name, uint64_t* size, int* index,
                      std::string* signature) {
    std::vector<std::string> fields;
    std::string rest = word;
    // Four splits from the right: for dir:a.apk:8192:0:xyz:1 the fields become 8192, 0, xyz and 1,
    // and the name is dir:a.apk.
    for (int i = 0; i < 4; ++i) {
        size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        fields.insert(fields.begin(), rest.substr(colon + 1));
        rest.erase(colon);
    }
    if (fields[3] != "1" || rest.empty()) return false;
    // Only digits are accepted, so stoull and stoi always get numbers; the signature field may be
    // empty.
    for (const std::string* number : {&fields[0], &fields[1]}) {
        if (number->empty() || number->find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
    }
    *name = rest;
    *size = std::stoull(fields[0]);
    *index = std::stoi(fields[1]);
    *signature = fields[2];
    return true;
}

class Installer {
  public:
    Installer(ShellIo& io, const IncrementalInstallOptions& options,
              IncrementalInstallReport* report)
        : io_(io), host_(io), options_(options), report_(*report) {}

    void Run(const std::vector<std::string>& words) {
        report_.words = words;
        std::string handshake;
        if (!Prepare(words)) return Finish();
        if (!host_.Take(4, &handshake) || handshake != "OKAY") {
            Fail("no handshake from the block server");
            return Finish();
        }
        if (options_.on_serving) options_.on_serving();
        std::string requests;
        // With no configured missing blocks, one block from the middle of file 0 is requested: 10
        // pages give block 5. With prefetch_only set, no type-1 requests are sent at all.
        auto missing = options_.missing_blocks;
        if (options_.prefetch_only) {
            missing.clear();
        } else if (missing.empty() && files_[0].pages > 0) {
            missing.push_back({0, static_cast<int>(files_[0].pages / 2)});
        }
        for (auto [file, block] : missing) requests += Request(1, file, block);
        // One type-2 request per file, at block 0, and all the requests go out in a single write.
        for (size_t i = 0; i < files_.size(); ++i) requests += Request(2, static_cast<int>(i), 0);
        io_.write_stdout(requests);
        ReadBlocks();
        Finish();
    }

  private:
    bool Prepare(const std::vector<std::string>& words) {
        // words[0] is skipped, and words that do not parse as descriptions are passed over.
        for (size_t w = 1; w < words.size(); ++w) {
            std::string name, signature;
            uint64_t size = 0;
            int index = -1;
            if (!ParseDescription(words[w], &name, &size, &index, &signature)) continue;
            // Indexes must arrive as 0, 1, 2 and so on, matching each file's place in files_.
            if (index != static_cast<int>(files_.size())) return Fail("file index out of order");
            auto it = options_.packages.find(name);
            if (it == options_.packages.end()) return Fail("unknown file " + name);
            Expected file;
            file.name = name;
            file.package = &it->second;
            if (size != file.package->data.size()) return Fail("wrong size for " + name);
            // Rounded up: 4097 bytes make 2 pages.
            file.pages = (size + kPage - 1) / kPage;
            bool decoded;
            std::string received_signature = DecodeBase64(signature, &decoded);
            if (!decoded) return Fail("signature of " + name + " is no base64");
            // A package without a signature file accepts only an empty signature.
            if (file.package->signature_file.empty()) {
                if (!signature.empty()) return Fail("signature for " + name + " without one");
            } else {
                std::string expected_signature;
                size_t tree_size;
                if (!ReadSignatureFile(file.package->signature_file, &expected_signature,
                                       &file.tree_start, &tree_size)) {
                    return Fail("bad signature file for " + name);
                }
                if (received_signature != expected_signature) {
                    return Fail("signature of " + name + " differs");
                }
                // Each leaf page covers 128 data pages, and the remaining tree pages are upper
                // pages. For example, 300 data pages need 3 leaves, so a 4-page tree has 1 upper
                // page.
                file.tree_pages = tree_size / kPage;
                size_t leaves = (file.pages + kDigestsPerPage - 1) / kDigestsPerPage;
                file.upper_pages = file.tree_pages > leaves ? file.tree_pages - leaves : 0;
            }
            file.have.assign(file.pages, false);
            file.have_tree.assign(file.tree_pages, false);
            file.report.name = name;
            file.report.size = size;
            file.report.data_blocks = static_cast<int>(file.pages);
            file.report.tree_blocks = static_cast<int>(file.tree_pages);
            files_.push_back(std::move(file));
        }
        if (files_.empty()) return Fail("no files named");
        return true;
    }

    // Each chunk is a 4-byte big-endian length followed by that many bytes of records. The loop
    // ends after the chunk that held an end-of-data record, or at the first failure.
    void ReadBlocks() {
        for (;;) {
            std::string length_bytes, chunk;
            if (!host_.Take(4, &length_bytes)) return (void)Fail("stream ended before the data");
            if (!host_.Take(Be(length_bytes, 0, 4), &chunk)) {
                return (void)Fail("stream ended inside a chunk");
            }
            ++report_.chunks;
            bool ended = false;
            for (size_t at = 0; at < chunk.size();) {
                if (at + kRecordHeader > chunk.size()) return (void)Fail("record header cut");
                // Signed, so file 0xffff reads as -1, the end-of-data marker. Records after the
                // marker in the same chunk are still checked.
                int file = static_cast<int16_t>(Be(chunk, at, 2));
                int type = static_cast<uint8_t>(chunk[at + 2]);
                int compression = static_cast<uint8_t>(chunk[at + 3]);
                size_t block = Be(chunk, at + 4, 4);
                size_t size = Be(chunk, at + 8, 2);
                at += kRecordHeader;
                if (at + size > chunk.size()) return (void)Fail("record data cut");
                std::string bytes = chunk.substr(at, size);
                at += size;
                if (report_.chunks == 1) {
                    // Type 1 is listed as tree, and any other type as data.
                    report_.first_chunk.push_back((type == 1 ? "tree " : "data ") +
                                                  std::to_string(file) + ":" +
                                                  std::to_string(block));
                }
                if (file == -1) {
                    ++report_.end_of_data_records;
                    ended = true;
                    continue;
                }
                if (file < 0 || static_cast<size_t>(file) >= files_.size()) {
                    return (void)Fail("record for unknown file " + std::to_string(file));
                }
                bool ok = type == 1 ? TreeRecord(files_[file], block, compression, bytes)
                                    : DataRecord(files_[file], block, compression, bytes);
                if (!ok) return;
            }
            if (ended) return;
        }
    }

    bool TreeRecord(Expected& file, size_t page, int compression, const std::string& bytes) {
        if (page >= file.tree_pages) return Fail("hash block past the tree of " + file.name);
        if (compression != 0) return Fail("compressed hash block");
        // The bytes must equal the tree page at tree_start + page * 4096 in the signature file.
        if (bytes != file.package->signature_file.substr(file.tree_start + page * kPage, kPage)) {
            return Fail("hash block " + std::to_string(page) + " of " + file.name + " differs");
        }
        if (!file.have_tree[page]) ++file.report.received_tree_blocks;
        file.have_tree[page] = true;
        return true;
    }

    bool DataRecord(Expected& file, size_t page, int compression, const std::string& bytes) {
        if (page >= file.pages) return Fail("data block past the end of " + file.name);
        // substr clamps, so the last page may be shorter than 4096 bytes. An LZ4 block must then
        // decode to that same length to match.
        const std::string expected = file.package->data.substr(page * kPage, kPage);
        std::string data = bytes;
        if (compression == 1) {
            data.assign(kPage, '\0');
            int count = LZ4_decompress_safe(bytes.data(), data.data(),
                                            static_cast<int>(bytes.size()),
                                            static_cast<int>(kPage));
            if (count < 0) return Fail("LZ4 block does not decode");
            data.resize(static_cast<size_t>(count));
            ++file.report.compressed_blocks;
        } else if (compression != 0) {
            return Fail("unknown compression");
        }
        if (data != expected) {
            return Fail("data block " + std::to_string(page) + " of " + file.name + " differs");
        }
        if (file.tree_pages > 0) {
            // The device verifies a block with its leaf hash block and the
            // levels above: they must be here already.
            if (!file.have_tree[file.upper_pages + page / kDigestsPerPage]) {
                return Fail("data block " + std::to_string(page) + " before its hash block");
            }
            for (size_t upper = 0; upper < file.upper_pages; ++upper) {
                if (!file.have_tree[upper]) return Fail("data block before the upper hash blocks");
            }
        }
        if (!file.have[page]) ++file.report.received_blocks;
        file.have[page] = true;
        return true;
    }

    bool Fail(const std::string& why) {
        // Only the first error is kept. Returning false lets callers write return Fail(...).
        if (report_.error.empty()) report_.error = why;
        return false;
    }

    void Finish() {
        // Completeness is checked only when no earlier error exists, and the check stops at the
        // first file that is short of blocks.
        if (report_.error.empty()) {
            for (const Expected& file : files_) {
                if (file.report.received_blocks != file.report.data_blocks ||
                    file.report.received_tree_blocks != file.report.tree_blocks) {
                    Fail("blocks of " + file.name + " missing at the end of the data");
                    break;
                }
            }
        }
        for (const Expected& file : files_) report_.files.push_back(file.report);
        report_.reply = report_.error.empty()
                                ? "Success\n"
                                : "Failure [INSTALL_FAILED_INVALID_APK: " + report_.error + "]\n";
        // A configured verdict replaces the computed reply, while report_.error still holds what
        // the checks found.
        if (!options_.verdict.empty()) report_.reply = options_.verdict;
        io_.write_stdout(options_.chatter + report_.reply);
        if (options_.send_destroy) {
            // When asked for, type-0 and type-3 requests for file 0, block 0 follow the reply.
            io_.write_stdout(Request(0, 0, 0) + Request(3, 0, 0));
            report_.destroy_sent = true;
        }
        // The block server ends and closes the stream.
        host_.Drain();
    }

    ShellIo& io_;
    HostBytes host_;
    const IncrementalInstallOptions& options_;
    IncrementalInstallReport& report_;
    std::vector<Expected> files_;
};

}  // namespace

IncrementalInstallReport RunIncrementalInstall(const std::vector<std::string>& words,
                                               ShellIo& io,
                                               const IncrementalInstallOptions& options) {
    IncrementalInstallReport report;
    // The Installer fills report through a reference and finishes before report is returned.
    Installer(io, options, &report).Run(words);
    return report;
}

}  // namespace devsim
