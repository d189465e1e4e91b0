// The simulated device's incremental installer on its own, fed by a
// scripted block server: it accepts a correct stream and names the first
// thing wrong with a bad one.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>

#include "devsim/incremental_installer.h"
#include "devsim/shell_script.h"

namespace devsim {
namespace {

// Writes the low width bytes of value most significant first, so Be(1, 2) is "\0\x01" and Be(258,
// 4) is "\0\0\x01\x02"; any bits above width are dropped.
std::string Be(uint32_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Least significant byte first, the order used for the integers in signature_file, while Be serves
// the record, chunk and request headers.
std::string Le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Lays out one block record as a 2-byte file index, a 1-byte type, a 1-byte compression, a 4-byte
// block index and a 2-byte length, all big-endian, so each record has 10 header bytes before its
// data. A file of -1 casts to 0xffff, which the tests use as the end record. Type 1 is used for
// the hash tree and 0 for data, and compression 1 for LZ4.
std::string Record(int file, int type, int compression, int index, const std::string& bytes) {
    return Be(static_cast<uint16_t>(file), 2) + static_cast<char>(type) +
           static_cast<char>(compression) + Be(static_cast<uint32_t>(index), 4) +
           Be(static_cast<uint32_t>(bytes.size()), 2) + bytes;
}

// Prefixes the joined records with their total length as 4 big-endian bytes.
std::string Chunk(const std::string& records) {
    return Be(static_cast<uint32_t>(records.size()), 4) + records;
}

// Allocates the worst-case LZ4 size, compresses into it, then shrinks the string to the bytes
// actually produced.
std::string Lz4(const std::string& data) {
    std::string out(LZ4_compressBound(static_cast<int>(data.size())), '\0');
    int size = LZ4_compress_default(data.data(), out.data(), static_cast<int>(data.size()),
                                    static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(size));
    return out;
}

// A file of 3 blocks (the last one short) with a one-block tree.
struct Package {
    // 4096 + 4096 + 100 = 8292 bytes, so blocks 0 and 1 are full and block 2 holds the 100-byte
    // tail.
    std::string data = std::string(4096, 'a') + std::string(4096, 'b') + std::string(100, 'c');
    std::string tree = std::string(4096, 't');
    std::string signature_file = Le32(2) + Le32(4) + "HASH" + Le32(0) + Le32(4096) + tree;
    // Version, hashing information length and bytes, in base64.
    std::string signature_base64 = "AgAAAAQAAABIQVNI";
    // For this package this gives "app.apk:8292:0:", then the base64 signature and ":1".
    std::string description() const {
        return "app.apk:" + std::to_string(data.size()) + ":0:" + signature_base64 + ":1";
    }
};

struct Outcome {
    IncrementalInstallReport report;
    std::string written;  // what the device wrote to the host
};

// read_stdin hands out host_pieces one per call, in order, and reports the end once all of them
// are used.
Outcome Install(const Package& package, const std::vector<std::string>& host_pieces,
                const std::string& description) {
    IncrementalInstallOptions options;
    options.packages["app.apk"] = {package.data, package.signature_file};
    Outcome outcome;
    size_t next = 0;
    ShellIo io;
    io.read_stdin = [&](std::string* data) {
        if (next == host_pieces.size()) return false;
        *data = host_pieces[next++];
        return true;
    };
    io.write_stdout = [&](std::string_view data) {
        outcome.written += data;
        return true;
    };
    // Standard error shares standard output's sink, so written interleaves requests and messages
    // in the order the installer emits them.
    io.write_stderr = io.write_stdout;
    outcome.report = RunIncrementalInstall({"install-incremental", description}, io, options);
    return outcome;
}

TEST(IncrementalInstallerTest, AcceptsACorrectStreamAndAsksAsDescribed) {
    Package package;
    // The first chunk carries the tree and then data block 1. The second carries block 0
    // compressed with LZ4, block 2 and the end record, so blocks arrive out of order and one of
    // them compressed.
    const std::string stream =
            "OKAY" + Chunk(Record(0, 1, 0, 0, package.tree) + Record(0, 0, 0, 1, std::string(4096, 'b'))) +
            Chunk(Record(0, 0, 1, 0, Lz4(std::string(4096, 'a'))) +
                  Record(0, 0, 0, 2, std::string(100, 'c')) + Record(-1, 0, 0, 0, ""));
    // The stream split at an odd place, as a connection may deliver it.
    Outcome outcome = Install(package, {stream.substr(0, 7), stream.substr(7)}, package.description());

    EXPECT_EQ(outcome.report.error, "");
    EXPECT_EQ(outcome.report.reply, "Success\n");
    ASSERT_EQ(outcome.report.files.size(), 1u);
    EXPECT_EQ(outcome.report.files[0].received_blocks, 3);
    // Of the three data blocks, only block 0 came compressed.
    EXPECT_EQ(outcome.report.files[0].compressed_blocks, 1);
    EXPECT_EQ(outcome.report.files[0].received_tree_blocks, 1);
    // first_chunk names the first chunk's records by kind, file and block.
    EXPECT_EQ(outcome.report.first_chunk, (std::vector<std::string>{"tree 0:0", "data 0:1"}));
    // The middle block as a missing block, a prefetch of the file, then
    // after the verdict serving complete and destroy.
    const std::string request_missing = "INCR" + Be(1, 2) + Be(0, 2) + Be(1, 4);
    // Each request is "INCR", a 2-byte kind, a 2-byte file and a 4-byte block. Only the
    // missing-block request names a block other than 0.
    const std::string request_prefetch = "INCR" + Be(2, 2) + Be(0, 2) + Be(0, 4);
    const std::string request_complete = "INCR" + Be(0, 2) + Be(0, 2) + Be(0, 4);
    const std::string request_destroy = "INCR" + Be(3, 2) + Be(0, 2) + Be(0, 4);
    // The installer's "Success\n" verdict sits between the requests written before it and those
    // written after it, all in the one shared sink.
    EXPECT_EQ(outcome.written, request_missing + request_prefetch + "Success\n" +
                                       request_complete + request_destroy);
}

TEST(IncrementalInstallerTest, NamesWhatIsWrong) {
    Package package;
    const std::string tree = Record(0, 1, 0, 0, package.tree);
    const std::string a = Record(0, 0, 0, 0, std::string(4096, 'a'));
    const std::string b = Record(0, 0, 0, 1, std::string(4096, 'b'));
    const std::string c = Record(0, 0, 0, 2, std::string(100, 'c'));
    const std::string end = Record(-1, 0, 0, 0, "");
    struct Case {
        std::string name;
        std::string stream;
        std::string description;
        std::string error;
    };
    // The wrong-signature description differs from the package's base64 only in its last
    // character, and its stream holds no records at all, so that error is found right after the
    // handshake. "NOPE" takes the place of "OKAY" in the no-handshake case.
    const Case cases[] = {
            {"a changed byte", "OKAY" + Chunk(tree + a + Record(0, 0, 0, 1, "x" + std::string(4095, 'b')) + c + end),
             package.description(), "data block 1 of app.apk differs"},
            {"data before its hash block", "OKAY" + Chunk(a + tree + b + c + end),
             package.description(), "data block 0 before its hash block"},
            {"a changed hash block", "OKAY" + Chunk(Record(0, 1, 0, 0, std::string(4096, 'u')) + a),
             package.description(), "hash block 0 of app.apk differs"},
            {"a block missing at the end", "OKAY" + Chunk(tree + a + c + end),
             package.description(), "blocks of app.apk missing at the end of the data"},
            {"the wrong signature", "OKAY",
             "app.apk:" + std::to_string(package.data.size()) + ":0:AgAAAAQAAABIQVNJ:1",
             "signature of app.apk differs"},
            {"no handshake", "NOPE", package.description(), "no handshake from the block server"},
            {"the stream ends early", "OKAY" + Chunk(tree + a), package.description(),
             "stream ended before the data"},
    };
    // Every case runs a fresh installer with its whole stream in one piece. The reply wraps the
    // exact error text, and destroy_sent must hold even when the failure came before any block.
    for (const Case& c : cases) {
        Outcome outcome = Install(package, {c.stream}, c.description);
        EXPECT_EQ(outcome.report.error, c.error) << c.name;
        EXPECT_EQ(outcome.report.reply, "Failure [INSTALL_FAILED_INVALID_APK: " + c.error + "]\n")
                << c.name;
        EXPECT_TRUE(outcome.report.destroy_sent) << c.name;
    }
}

}  // namespace
}  // namespace devsim
