// The block server as it runs: the program started as "inc-server" with a
// device connection and an output descriptor, the test playing the device.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include "apk_fixture.h"
#include "block_wire.h"
#include "program_runner.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

// These are the descriptor numbers on which the server finds its device connection and its output;
// start_words passes them as words and maps the child's ends onto them.
constexpr int kServerConnectionFd = 10;
constexpr int kServerOutputFd = 11;

// The server process and the test's ends of its descriptors.
struct BlockServer {
    // -1 means there is no process left to kill or reap.
    pid_t pid = -1;
    unique_fd device;  // the test's end of the device connection
    unique_fd output;  // where the server forwards the device's other bytes
    unique_fd errors;  // the server's standard error
    unique_fd standard_output;

    // The exit status once the process ended; -1 when it did not in time.
    int Wait() {
        int status = wait_for_exit(pid);
        // Cleared once the process is reaped, so the destructor never signals a process id that
        // may have been reused.
        if (status != -1) pid = -1;
        return status;
    }

    ~BlockServer() {
        // Kills and reaps a server that is still running, as when an assertion ends a test early,
        // so no child outlives its test.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts "vistle-adb inc-server 10 11 FILES..." (or the given words after
// the program name).
void start_words(BlockServer* server, const std::vector<std::string>& words,
                 bool device_gone = false, const char* program = VISTLE_ADB_PATH) {
    int connection[2], output[2], errors[2], standard_output[2];
    // Stream socketpairs stand in for the device connection and the output, and pipes for the two
    // standard streams; every descriptor is close-on-exec, so the test's own ends are closed in
    // the child at exec.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output), 0);
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(standard_output, O_CLOEXEC), 0);
    server->device.reset(connection[0]);
    // Closing the test's end before the start leaves the server a dead connection to send its
    // handshake to.
    if (device_gone) server->device.reset();
    server->output.reset(output[0]);
    server->errors.reset(errors[0]);
    server->standard_output.reset(standard_output[0]);

    std::vector<std::string> args = {program};
    args.insert(args.end(), words.begin(), words.end());
    server->pid = spawn_program(args, {{connection[1], kServerConnectionFd},
                                       {output[1], kServerOutputFd},
                                       {errors[1], STDERR_FILENO},
                                       {standard_output[1], STDOUT_FILENO}});
    // The test drops its copies of the child's ends, so reading from the test's end sees end of
    // file once the server closes its end or exits.
    for (int fd : {connection[1], output[1], errors[1], standard_output[1]}) close(fd);
    ASSERT_GT(server->pid, 0);
}

void start_server(BlockServer* server, const std::vector<std::string>& files) {
    // Builds the normal command line: the subcommand, both descriptor numbers, then the files in
    // order, which the tests address as file ids 0, 1 and so on.
    std::vector<std::string> words = {"inc-server", std::to_string(kServerConnectionFd),
                                      std::to_string(kServerOutputFd)};
    words.insert(words.end(), files.begin(), files.end());
    start_words(server, words);
}

void expect_handshake(BlockServer& server) {
    std::string handshake;
    // The server's first four bytes on the device connection are the handshake, sent before any
    // request is read.
    ASSERT_TRUE(read_exactly(server.device.get(), 4, &handshake));
    EXPECT_EQ(handshake, "OKAY");
}

void send(BlockServer& server, const std::string& bytes) {
    ASSERT_TRUE(android::base::WriteFully(server.device, bytes.data(), bytes.size()));
}

std::vector<BlockRecord> next_chunk(BlockServer& server) {
    bool ok = false;
    // A missing or malformed chunk is reported but not fatal here; callers usually assert on its
    // record names next.
    std::vector<BlockRecord> records = read_chunk(server.device.get(), &ok);
    EXPECT_TRUE(ok) << "no chunk";
    return records;
}

// Ends the exchange and returns the server's standard error.
std::string finish(BlockServer& server, int expected_status = 1) {
    // A request of type 3 with file and block 0 ends the session. The write's result is ignored
    // because the server may already have exited, and 1 is the usual exit status.
    std::string destroy = block_request(3, 0, 0);
    android::base::WriteFully(server.device, destroy.data(), destroy.size());
    EXPECT_EQ(server.Wait(), expected_status);
    return read_to_end(server.errors.get());
}

class BlockServerTest : public testing::Test {
  protected:
    // Files go into the fixture's temporary directory, one per name.
    std::string File(const std::string& name, const std::string& data) {
        std::string path = std::string(dir_.path) + "/" + name;
        write_file(path, data);
        return path;
    }
    std::string Block(const std::string& data, int index) {
        // substr clamps at the end, so the last block of a file comes back short, as the server
        // sends it.
        return data.substr(static_cast<size_t>(index) * 4096, 4096);
    }

    TemporaryDir dir_;
};

TEST_F(BlockServerTest, MissingBlockComesWithItsHashBlocksThenTheNextSeven) {
    // 200 blocks: a tree of one upper block and two leaf blocks. Block 6 is
    // compressible, the others are not.
    std::string data = random_bytes(200 * 4096, 21);
    // The run of z makes block 6 the block the read-ahead below sends compressed.
    data.replace(6 * 4096, 4096, std::string(4096, 'z'));
    const std::string path = File("app.bin", data);
    const std::string signature = signature_file(data.size(), "hash", "sign");
    write_file(path + ".idsig", signature);
    // Version, hashing length, "hash", signing length, "sign" and tree size are 4 bytes each, so
    // the tree starts at 24. Tree block 0 is the top, and leaf n covers data blocks 128 * (n - 1)
    // to 128 * n - 1.
    const size_t tree_start = 4 + 4 + 4 + 4 + 4 + 4;  // behind the tree size
    auto tree_block = [&](int index) { return signature.substr(tree_start + index * 4096, 4096); };

    BlockServer server;
    start_server(&server, {path});
    expect_handshake(server);
    // "Serving..." on standard output shows the server is past its setup before any request goes
    // out.
    EXPECT_EQ(read_until(server.standard_output.get(), "Serving...\n"), "Serving...\n");

    // Block 5 lies in leaf 1, so one chunk carries leaf 1, then the top block, then the block
    // itself; block 5 is random and goes out uncompressed.
    send(server, block_request(1, 0, 5));
    std::vector<BlockRecord> first = next_chunk(server);
    ASSERT_EQ(record_names(first), (std::vector<std::string>{"tree 0:1", "tree 0:0", "data 0:5"}));
    EXPECT_EQ(first[0].data, tree_block(1));
    EXPECT_EQ(first[1].data, tree_block(0));
    EXPECT_EQ(first[2].compression, 0);
    EXPECT_EQ(first[2].data, Block(data, 5));

    // The next chunk holds the seven blocks after the one asked for, 6 to 12; the block of z
    // shrinks below 95 % of 4096 bytes on the wire.
    std::vector<BlockRecord> read_ahead = next_chunk(server);
    EXPECT_EQ(record_names(read_ahead),
              (std::vector<std::string>{"data 0:6", "data 0:7", "data 0:8", "data 0:9",
                                        "data 0:10", "data 0:11", "data 0:12"}));
    ASSERT_EQ(read_ahead.size(), 7u);
    EXPECT_EQ(read_ahead[0].compression, 1);
    EXPECT_LT(read_ahead[0].bytes.size(), 3891u);
    for (const BlockRecord& record : read_ahead) EXPECT_EQ(record.data, Block(data, record.index));

    // A block of the second leaf: only that leaf comes along now.
    send(server, block_request(1, 0, 150));
    // 150 / 128 = 1, so leaf 2 is needed; the top block was sent already and is not repeated, and
    // blocks 151 to 157 follow in their own chunk.
    std::vector<BlockRecord> later = next_chunk(server);
    EXPECT_EQ(record_names(later), (std::vector<std::string>{"tree 0:2", "data 0:150"}));
    EXPECT_EQ(later[0].data, tree_block(2));
    EXPECT_EQ(later[1].data, Block(data, 150));
    EXPECT_EQ(next_chunk(server).size(), 7u);

    // An empty standard error means no request was refused.
    EXPECT_EQ(finish(server), "");
}

TEST_F(BlockServerTest, ReadAheadStopsAtTheEndOfASmallFile) {
    const std::string data = random_bytes(10 * 4096, 3);
    BlockServer server;
    start_server(&server, {File("small.bin", data)});
    expect_handshake(server);

    // With 10 blocks, the read-ahead after block 5 stops at block 9: four blocks rather than
    // seven.
    send(server, block_request(1, 0, 5));
    EXPECT_EQ(record_names(next_chunk(server)), std::vector<std::string>{"data 0:5"});
    EXPECT_EQ(record_names(next_chunk(server)),
              (std::vector<std::string>{"data 0:6", "data 0:7", "data 0:8", "data 0:9"}));
    EXPECT_EQ(finish(server), "");
}

TEST_F(BlockServerTest, OtherBytesPassThroughInOrderAndSplitRequestsAreServedOnce) {
    const std::string data = random_bytes(3 * 4096, 4);
    BlockServer server;
    start_server(&server, {File("three.bin", data)});
    expect_handshake(server);
    const int output = server.output.get();

    // Text and a request in one write: the request is answered, the text
    // passes on at once, in order.
    send(server, "Success\n" + block_request(1, 0, 2) + "tail");
    EXPECT_EQ(record_names(next_chunk(server)), std::vector<std::string>{"data 0:2"});
    EXPECT_EQ(read_until(output, "tail"), "Success\ntail");

    // A request split over two writes, the second read only after the first.
    const std::string split = block_request(1, 0, 0);
    // The first 6 bytes, INCR and half the type, must be held until the rest arrives; waiting
    // until the server has read them keeps the two writes from arriving together.
    send(server, split.substr(0, 6));
    ASSERT_TRUE(wait_until_peer_read(server.device.get()));
    send(server, split.substr(6) + "done\n");
    // Block 0, then block 1 as read-ahead, which completes the file.
    EXPECT_EQ(record_names(next_chunk(server)), std::vector<std::string>{"data 0:0"});
    // Block 2 went out earlier, so block 1 is the only read-ahead left; that completes the file,
    // which is why the end record comes in the same chunk.
    EXPECT_EQ(record_names(next_chunk(server)), (std::vector<std::string>{"data 0:1", "end"}));
    EXPECT_EQ(read_until(output, "done\n"), "done\n");

    // Only what may begin a request waits for the next bytes.
    send(server, "ok IN");
    EXPECT_EQ(read_until(output, "ok "), "ok ");
    ASSERT_TRUE(wait_until_peer_read(server.device.get()));
    // The held IN and these bytes form a request for block 0, which was sent already, so it gets
    // no answer; the ! after it passes through.
    send(server, block_request(1, 0, 0).substr(2) + "!");
    EXPECT_EQ(read_until(output, "!"), "!");

    // The end of the connection ends the server.
    shutdown(server.device.get(), SHUT_WR);
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_EQ(read_to_end(output), "");
    EXPECT_EQ(read_to_end(server.device.get()), "") << "nothing is sent twice";
}

TEST_F(BlockServerTest, PrefetchRefusesBadAndRepeatedFilesAndEndsDataOnce) {
    // 300 blocks plus 100 bytes make 301 data blocks and, by fixture_tree_blocks, 3 leaves and 1
    // top block; the second file has no signature file and so no tree.
    const std::string first = random_bytes(300 * 4096 + 100, 5);
    const std::string second = std::string(5 * 4096, 'b');
    const std::string first_path = File("first.bin", first);
    write_file(first_path + ".idsig", signature_file(first.size(), "h", "s"));
    BlockServer server;
    start_server(&server, {first_path, File("second.bin", second)});
    expect_handshake(server);

    // In order: prefetches of files 2 and -1, which do not exist, then file 1, file 1 again, an
    // unknown type 7, and file 0; only the two valid prefetches produce blocks.
    send(server, block_request(2, 2, 0) + block_request(2, -1, 0) + block_request(2, 1, 0) +
                         block_request(2, 1, 0) + block_request(7, 1, 2) +
                         block_request(2, 0, 0));

    // Every block of both files, each once, each after its hash blocks,
    // then the end of the data, once.
    std::vector<std::vector<bool>> seen = {std::vector<bool>(301), std::vector<bool>(5)};
    // at() makes any tree index beyond the expected tree throw rather than pass unnoticed.
    std::vector<bool> tree_seen(fixture_tree_blocks(first.size()));
    int ends = 0;
    // Chunks are read until one carries the end of data; an empty chunk fails at once rather than
    // looping.
    while (ends == 0) {
        std::vector<BlockRecord> chunk = next_chunk(server);
        ASSERT_FALSE(chunk.empty());
        for (const BlockRecord& record : chunk) {
            if (record.end_of_data()) {
                ++ends;
                continue;
            }
            if (record.type == 1) {
                tree_seen.at(record.index) = true;
                continue;
            }
            const std::string& data = record.file == 0 ? first : second;
            EXPECT_FALSE(seen.at(record.file).at(record.index)) << record.name();
            seen[record.file][record.index] = true;
            EXPECT_EQ(record.data, Block(data, record.index)) << record.name();
            if (record.file == 0) {
                // Tree block 0 is the top, and tree block 1 + index / 128 is the leaf over this
                // block; both must already have arrived for each data block of file 0.
                EXPECT_TRUE(tree_seen[0]) << record.name();
                EXPECT_TRUE(tree_seen[1 + record.index / 128]) << record.name();
            }
        }
    }
    for (const auto& file : seen) EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](bool b) { return b; }));
    EXPECT_EQ(seen[0].size(), 301u);
    // Requests for blocks sent already are not answered again.
    send(server, block_request(1, 0, 300) + block_request(0, 0, 0));

    std::string errors = finish(server);
    // Each refused request is logged on standard error; the -1 shows that the file id goes out as
    // 0xffff and is read back as signed.
    EXPECT_NE(errors.find("Received invalid prefetch request for file_id 2\n"), std::string::npos)
            << errors;
    EXPECT_NE(errors.find("Received invalid prefetch request for file_id -1\n"), std::string::npos);
    EXPECT_NE(errors.find("Received duplicate prefetch request for file_id 1\n"), std::string::npos);
    EXPECT_NE(errors.find("Invalid request 7,1,2.\n"), std::string::npos);
    EXPECT_EQ(read_to_end(server.device.get()), "") << "no second end of data";
}

TEST_F(BlockServerTest, EdgeSizes) {
    const std::string whole = random_bytes(3 * 4096, 6);
    const std::string partial = random_bytes(2 * 4096 + 1808, 7);
    BlockServer server;
    start_server(&server, {File("empty.bin", ""), File("whole.bin", whole),
                           File("partial.bin", partial)});
    expect_handshake(server);

    // Block 3 of a three-block file and block 0 of an empty file are refused. Only the last,
    // partial block of file 2 is answered, with 1808 bytes and no padding, and no read-ahead
    // follows because it is the file's last block.
    send(server, block_request(1, 1, 3) + block_request(1, 0, 0) + block_request(1, 2, 2));
    std::vector<BlockRecord> last = next_chunk(server);
    ASSERT_EQ(record_names(last), std::vector<std::string>{"data 2:2"});
    EXPECT_EQ(last[0].data.size(), 1808u);
    EXPECT_EQ(last[0].data, partial.substr(2 * 4096));

    std::string errors = finish(server);
    EXPECT_NE(errors.find("Received invalid data request for file_id 1 block_idx 3.\n"),
              std::string::npos)
            << errors;
    EXPECT_NE(errors.find("Received invalid data request for file_id 0 block_idx 0.\n"),
              std::string::npos);
}

TEST_F(BlockServerTest, EmptyFileEndsTheDataAtOnce) {
    BlockServer server;
    start_server(&server, {File("empty.bin", "")});
    expect_handshake(server);
    // With nothing to serve, the end record comes right after the handshake, without any request.
    EXPECT_EQ(record_names(next_chunk(server)), std::vector<std::string>{"end"});
    EXPECT_EQ(finish(server), "All files should be loaded. Notifying the device.\n");
}

TEST_F(BlockServerTest, AFileOfOneBlockWithASignatureFileIsServedWithoutHashBlocks) {
    // One block: the signature file holds no tree at all.
    const std::string data = tiny_apk(100);
    ASSERT_EQ(data.size(), 100u);
    const std::string path = File("tiny.apk", data);
    write_file(path + ".idsig", signature_file(data.size(), "hash", "sign"));
    struct Case {
        const char* name;
        std::string request;
        std::vector<std::vector<std::string>> chunks;
    };
    const Case cases[] = {
            {"missing block", block_request(1, 0, 0), {{"data 0:0"}, {"end"}}},
            {"prefetch", block_request(2, 0, 0), {{"data 0:0", "end"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockServer server;
        start_server(&server, {path});
        expect_handshake(server);
        send(server, c.request);
        std::vector<BlockRecord> records;
        for (const std::vector<std::string>& names : c.chunks) {
            std::vector<BlockRecord> chunk = next_chunk(server);
            EXPECT_EQ(record_names(chunk), names);
            records.insert(records.end(), chunk.begin(), chunk.end());
        }
        // The single block is the whole 100-byte file, since a short last block is sent unpadded.
        EXPECT_EQ(records.empty() ? "" : records[0].data, data);
        EXPECT_EQ(finish(server), "All files should be loaded. Notifying the device.\n");
    }
}

// A block of 4096 bytes that the LZ4 block compressor turns into exactly
// `wanted` bytes: random bytes, then one repeated letter. Empty when no
// such block was found.
std::string block_compressing_to(int wanted) {
    // Sized by LZ4_compressBound, which leaves enough room for the compressed form of any
    // 4096-byte input.
    std::string compressed(static_cast<size_t>(LZ4_compressBound(4096)), '\0');
    // Tries seeds 1 to 63 and random prefixes of 3700 to 4095 bytes, with the rest filled with r,
    // and returns the first block whose compressed size is exactly `wanted`.
    for (uint32_t seed = 1; seed < 64; ++seed) {
        const std::string random = random_bytes(4096, seed);
        for (size_t length = 3700; length < 4096; ++length) {
            std::string block = random.substr(0, length) + std::string(4096 - length, 'r');
            int size = LZ4_compress_default(block.data(), compressed.data(), 4096,
                                            static_cast<int>(compressed.size()));
            if (size == wanted) return block;
        }
    }
    return "";
}

TEST_F(BlockServerTest, BlocksCompressedBelowNinetyFivePercentGoOutCompressed) {
    // 95 % of a block is 3891.2 bytes: 3891 compressed bytes are too many.
    struct Case {
        int compressed_size;
        int compression;
        size_t wire_size;
    };
    // 3889 and 3890 compressed bytes go out compressed, at that size on the wire; 3891 and 3892 go
    // out raw at 4096 bytes.
    const Case cases[] = {{3889, 1, 3889}, {3890, 1, 3890}, {3891, 0, 4096}, {3892, 0, 4096}};
    std::string data;
    for (const Case& c : cases) {
        std::string block = block_compressing_to(c.compressed_size);
        ASSERT_EQ(block.size(), 4096u) << "no block compresses to " << c.compressed_size;
        data += block;
    }
    BlockServer server;
    start_server(&server, {File("edges.bin", data)});
    expect_handshake(server);

    // A prefetch sends all four blocks and the end of data in one chunk, so each case's record
    // sits at its own index.
    send(server, block_request(2, 0, 0));
    std::vector<BlockRecord> chunk = next_chunk(server);
    ASSERT_EQ(record_names(chunk), (std::vector<std::string>{"data 0:0", "data 0:1", "data 0:2",
                                                             "data 0:3", "end"}));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].compressed_size);
        EXPECT_EQ(chunk[i].compression, cases[i].compression);
        EXPECT_EQ(chunk[i].bytes.size(), cases[i].wire_size);
        EXPECT_EQ(chunk[i].data, Block(data, static_cast<int>(i)));
    }
    EXPECT_EQ(finish(server), "All files should be loaded. Notifying the device.\n");
}

TEST_F(BlockServerTest, StartFailuresEndTheProcessWithStatusOne) {
    const std::string data = random_bytes(3 * 4096, 8);
    const std::string path = File("app.apk", data);
    const std::string mismatched = File("bad.apk", data);
    // An 8192-byte tree for a three-block file, which needs a single 4096-byte tree block, so the
    // server refuses to start.
    write_file(mismatched + ".idsig", signature_file(data.size(), "h", "s", 8192));
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Each case fails before serving: no files, connection descriptors 99 and 2, an output
    // descriptor that is not a number (reported as 0), a missing file, and the mismatched tree
    // size.
    const Case cases[] = {
            {{"inc-server", "10", "11"},
             "usage: adb inc-server CONNECTION_FD OUTPUT_FD FILE1 FILE2 ..."},
            {{"inc-server", "99", "11", path}, "Invalid connection_fd number given: 99"},
            {{"inc-server", "2", "11", path}, "Invalid connection_fd number given: 2"},
            {{"inc-server", "10", "x", path}, "Invalid output_fd number given: 0"},
            {{"inc-server", "10", "11", path + ".missing"},
             "inc-server: failed to stat input file '" + path + ".missing'."},
            {{"inc-server", "10", "11", mismatched},
             "Verity tree size mismatch in signature file: " + mismatched +
                     ".idsig [was 8192, expected 4096]."},
    };
    for (const Case& c : cases) {
        BlockServer server;
        start_words(&server, c.words);
        EXPECT_EQ(server.Wait(), 1) << c.message;
        // Each error message carries the program's name as a prefix.
        EXPECT_EQ(read_to_end(server.errors.get()), "vistle-adb: " + c.message + "\n");
    }
}

TEST_F(BlockServerTest, OnlyAProcessStartedForItServes) {
    const std::string path = File("a.bin", random_bytes(3 * 4096, 9));
    // inc-server placed after other words is refused: the message goes to standard output, and the
    // process ends with status 1 without a handshake.
    const std::vector<std::string> cases[] = {
            {"-P", "5039", "inc-server", "10", "11", path},
            {"-s", "serial", "inc-server", "10", "11", path},
            {"nodaemon", "inc-server", "10", "11", path},
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words[0]);
        BlockServer server;
        start_words(&server, words);
        // A process that served would have closed its standard output
        // after "Serving...".
        ASSERT_EQ(read_to_end(server.standard_output.get()),
                  "adb: inc-server only runs as the first argument of a process started for "
                  "it\n");
        EXPECT_EQ(server.Wait(), 1);
        EXPECT_EQ(read_to_end(server.device.get()), "") << "no handshake";
    }
}

TEST_F(BlockServerTest, HandshakeToAClosedConnectionEndsWithStatusZero) {
    BlockServer server;
    // With the test's device end closed before the start, the failed handshake ends the server
    // with status 0 rather than 1.
    start_words(&server, {"inc-server", "10", "11", File("a.bin", "abc")}, true);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(read_to_end(server.errors.get()), "Connection is dead. Abort.\n");
}

TEST_F(BlockServerTest, TheMirroringClientProgramServesToo) {
    BlockServer server;
    // The client program takes the same words and runs the same exchange; only the prefix of its
    // messages differs.
    start_words(&server, {"inc-server", "10", "11", File("empty.bin", "")}, false,
                VISTLE_CLIENT_PATH);
    expect_handshake(server);
    EXPECT_EQ(record_names(next_chunk(server)), std::vector<std::string>{"end"});
    EXPECT_EQ(finish(server), "All files should be loaded. Notifying the device.\n");

    BlockServer usage;
    start_words(&usage, {"inc-server"}, false, VISTLE_CLIENT_PATH);
    EXPECT_EQ(usage.Wait(), 1);
    EXPECT_EQ(read_to_end(usage.errors.get()),
              "vistle-client: usage: adb inc-server CONNECTION_FD OUTPUT_FD FILE1 FILE2 ...\n");
}

}  // namespace
