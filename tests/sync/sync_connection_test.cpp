// The sync connection against a scripted peer on a socket pair: the exact
// records and how they are grouped into writes, path limits, stat and
// listing replies, compression choice, dry run, and the acknowledgement
// queue (lazy reading, the 128-pending limit, deferred failures).
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "client/captured_output.h"
#include "client/file_sync_client.h"

using android::base::unique_fd;

namespace {

// The full feature list a device can advertise. Connections built with it get the version 2
// records, every compression type and dry run, while the tests that pass `{}` or a subset get the
// older paths.
const FeatureList kAllSyncFeatures = {"stat_v2",          "ls_v2",           "sendrecv_v2",
                                      "sendrecv_v2_brotli", "sendrecv_v2_lz4", "sendrecv_v2_zstd",
                                      "sendrecv_v2_dry_run_send"};

// Copies the four bytes of `value` in host byte order, so expected records hold numbers exactly as
// this process lays them out in memory.
std::string u32(uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// Builds an 8-byte record header: the first four characters of `id`, then the 32-bit value. For
// example, `record("DATA", 65535)` is "DATA" followed by the four bytes of 65535. `id` must have
// at least four characters.
std::string record(const char* id, uint32_t value) {
    return std::string(id, 4) + u32(value);
}

// The inverse of `u32` at `offset`. `memcpy` avoids an unaligned load. The caller must make sure
// `offset + 4` lies within `bytes`, because nothing here checks it.
uint32_t read_u32(const std::string& bytes, size_t offset) {
    uint32_t value;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// One end of a socket pair for the connection, the other for the test's peer.
struct Wire {
    // With `SOCK_SEQPACKET` each host write arrives as a separate message, so tests can count
    // writes. The default `SOCK_STREAM` merges them into one byte stream. `host` is moved into the
    // connection, and `peer` stays with the test.
    explicit Wire(int type = SOCK_STREAM) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
        host.reset(fds[0]);
        peer.reset(fds[1]);
    }
    unique_fd host;
    unique_fd peer;
};

// Each message of a SOCK_SEQPACKET peer is one write of the host.
std::vector<std::string> read_messages(int fd) {
    std::vector<std::string> messages;
    while (true) {
        pollfd pfd = {fd, POLLIN, 0};
        // A zero timeout stops as soon as nothing is queued. Only writes the host has already
        // finished are collected, so callers run this after the send call returns.
        if (poll(&pfd, 1, 0) <= 0) break;
        // One seqpacket `recv` takes a whole message, and any part beyond the buffer is dropped.
        // The 256 KiB buffer is larger than any write these tests produce.
        std::string buffer(256 * 1024, '\0');
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        buffer.resize(n);
        messages.push_back(buffer);
    }
    return messages;
}

void send_bytes(int fd, const std::string& bytes) {
    EXPECT_TRUE(android::base::WriteFully(fd, bytes.data(), bytes.size()));
}

// `poll` also reports a hang-up without being asked, so a closed far end counts as readable too. A
// zero timeout checks without waiting.
bool readable(int fd, int timeout_ms = 0) {
    pollfd pfd = {fd, POLLIN, 0};
    return poll(&pfd, 1, timeout_ms) == 1;
}

// Blocks until `size` bytes arrive. On early EOF the expectation fails, but a zero-filled string
// of the full size is still returned.
std::string read_exactly(int fd, size_t size) {
    std::string bytes(size, '\0');
    EXPECT_TRUE(android::base::ReadFully(fd, bytes.data(), size));
    return bytes;
}

class SyncConnectionTest : public testing::Test {
  protected:
    void SetUp() override {
        unsetenv("TERM");
        output_ = std::make_shared<CapturedOutput>();
        capture_ = std::make_unique<OutputCaptureScope>(output_);
    }
    void TearDown() override { capture_.reset(); }

    // Creates the file inside the fixture's temporary directory and returns its full path. The
    // directory goes away with the fixture.
    std::string LocalFile(const std::string& name, const std::string& content) {
        std::string path = std::string(dir_.path) + "/" + name;
        EXPECT_TRUE(android::base::WriteStringToFile(content, path));
        return path;
    }

    // All text the connection printed since `SetUp` or the last `Clear`.
    std::string Output() const { return output_->Text(); }

    TemporaryDir dir_;
    std::shared_ptr<CapturedOutput> output_;
    std::unique_ptr<OutputCaptureScope> capture_;
};

// 65535 bytes is the size used here for the small-file path. The SEND value 14 is the length of
// "/r/small,33188": 8 path bytes, a comma and the 5 digits of 0100644 written in decimal (32768 +
// 384 + 32 + 4 = 33188). DONE carries the mtime 1234. Matching all of it in one seqpacket message
// shows that the request, data and DONE leave in a single write.
TEST_F(SyncConnectionTest, SmallFileIsOneWrite) {
    Wire wire(SOCK_SEQPACKET);
    const std::string content(65535, 'q');
    std::string local = LocalFile("small", content);
    {
        SyncConnection sc(std::move(wire.host), kAllSyncFeatures);
        ASSERT_TRUE(sc.SendSmallFile("/r/small", 0100644, local, "/r/small", 1234,
                                     content.data(), content.size(), false));
        std::vector<std::string> writes = read_messages(wire.peer.get());
        ASSERT_EQ(writes.size(), 1U);
        EXPECT_TRUE(writes[0] == record("SEND", 14) + "/r/small,33188" + record("DATA", 65535) +
                                         content + record("DONE", 1234));
        // The peer is closed before the connection is destroyed, so the QUIT its destructor sends
        // (see QuitEndsTheExchange) has no reader here.
        wire.peer.reset();
    }
}

// 65536 bytes goes through the large-file path. In both versions the request, the DATA record and
// the DONE record are three separate writes. Version 2 sends a SND2 header whose value 8 is the
// length of "/r/large", then a second SND2 header carrying the mode and a flags word of 0. Version
// 1, chosen when `sendrecv_v2` is absent, sends "path,mode" as in the small-file case.
TEST_F(SyncConnectionTest, LargeFileRecordsWithAndWithoutVersion2) {
    const std::string content(65536, 'z');
    std::string local = LocalFile("large", content);
    struct Case {
        const char* why;
        FeatureList features;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
            {"version 2",
             kAllSyncFeatures,
             {record("SND2", 8) + "/r/large" + "SND2" + u32(0100644) + u32(0),
              record("DATA", 65536) + content, record("DONE", 77)}},
            {"version 1",
             {"stat_v2"},
             {record("SEND", 14) + "/r/large,33188", record("DATA", 65536) + content,
              record("DONE", 77)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Wire wire(SOCK_SEQPACKET);
        SyncConnection sc(std::move(wire.host), c.features);
        ASSERT_TRUE(sc.SendLargeFile("/r/large", 0100644, local, "/r/large", 77,
                                     CompressionType::None, false));
        std::vector<std::string> writes = read_messages(wire.peer.get());
        ASSERT_EQ(writes.size(), c.writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_TRUE(writes[i] == c.writes[i]) << "write " << i;
        }
        wire.peer.reset();
    }
}

// A non-constant byte pattern over 300000 bytes. The per-write limit is checked on compressed DATA
// records for each of the three compression types.
TEST_F(SyncConnectionTest, CompressedDataRecordsStayWithin64KiB) {
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
    std::string local = LocalFile("big", content);
    for (CompressionType type : {CompressionType::Brotli, CompressionType::LZ4,
                                 CompressionType::Zstd}) {
        Wire wire(SOCK_SEQPACKET);
        SyncConnection sc(std::move(wire.host), kAllSyncFeatures);
        std::atomic<bool> done{false};
        std::vector<std::string> writes;
        // Reads concurrently so the socket buffer never fills and blocks `SendLargeFile`. It stops
        // at the DONE record or when the socket closes.
        std::thread reader([&] {
            while (true) {
                std::string buffer(256 * 1024, '\0');
                ssize_t n = recv(wire.peer.get(), buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                buffer.resize(n);
                writes.push_back(buffer);
                if (buffer.substr(0, 4) == "DONE") break;
            }
            done = true;
        });
        ASSERT_TRUE(sc.SendLargeFile("/r/big", 0100644, local, "/r/big", 5, type, false));
        reader.join();
        ASSERT_GE(writes.size(), 3U);
        const uint32_t flag = type == CompressionType::Brotli ? 1U
                              : type == CompressionType::LZ4  ? 2U
                                                              : 4U;
        // In `writes[0]` the flags word sits after the 8-byte header, the 6 path bytes of "/r/big"
        // and the second 8-byte header (id plus mode), at offset 22. It must carry 1 for Brotli, 2
        // for LZ4 or 4 for Zstd.
        EXPECT_EQ(read_u32(writes[0], 8 + 6 + 8), flag);
        // Every write between the request and DONE is one DATA record whose length field matches
        // its payload and is at most 65536.
        for (size_t i = 1; i + 1 < writes.size(); ++i) {
            EXPECT_EQ(writes[i].substr(0, 4), "DATA");
            EXPECT_EQ(read_u32(writes[i], 4), writes[i].size() - 8);
            EXPECT_LE(writes[i].size() - 8, 65536U);
        }
        wire.peer.reset();
    }
}

TEST_F(SyncConnectionTest, PathLimitIs1024Bytes) {
    Wire wire;
    SyncConnection sc(std::move(wire.host), kAllSyncFeatures);
    // The largest accepted path is 1024 bytes. Its LST2 header carries the length, and the 1024
    // path bytes follow it.
    ASSERT_TRUE(sc.SendRequest(ID_LSTAT_V2, std::string(1024, 'p')));
    EXPECT_EQ(read_exactly(wire.peer.get(), 8 + 1024).substr(0, 8), record("LST2", 1024));

    errno = 0;
    // At 1025 bytes the request is refused before anything is written. `errno` is set, the peer
    // sees nothing, and one error line is printed.
    EXPECT_FALSE(sc.SendRequest(ID_LSTAT_V2, std::string(1025, 'p')));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_FALSE(readable(wire.peer.get()));
    EXPECT_EQ(Output(), "adb: error: SendRequest failed: path too long: 1025\n");
    wire.peer.reset();
}

TEST_F(SyncConnectionTest, StatRepliesOfBothVersions) {
    Wire wire;
    // A `dup` lets a version 1 connection and, later, a version 2 connection share one socket. No
    // features means version 1 stat replies.
    SyncConnection v1(unique_fd(dup(wire.host.get())), {});
    struct stat st;

    // Version 1 has no error field: all zeros is "no such path".
    send_bytes(wire.peer.get(), record("STAT", 0) + u32(0) + u32(0));
    errno = 0;
    EXPECT_FALSE(v1.FinishStat(&st));
    EXPECT_EQ(errno, ENOPROTOOPT);
    send_bytes(wire.peer.get(), record("STAT", 0) + u32(0) + u32(99));
    ASSERT_TRUE(v1.FinishStat(&st));
    EXPECT_EQ(st.st_mtime, 99);

    // Version 2 carries the device's error number.
    SyncConnection v2(std::move(wire.host), kAllSyncFeatures);
    // The value right after LST2 is the device's error number. Here it is 2, with 64 zero bytes of
    // remaining fields, and `FinishStat` fails with `errno` `ENOENT`.
    std::string reply = record("LST2", 2) + std::string(64, '\0');
    send_bytes(wire.peer.get(), reply);
    errno = 0;
    EXPECT_FALSE(v2.FinishStat(&st));
    EXPECT_EQ(errno, ENOENT);

    // Without stat_v2 a stat that follows links is not sent at all.
    errno = 0;
    EXPECT_FALSE(v1.SendStat("/x"));
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_FALSE(readable(wire.peer.get()));
    wire.peer.reset();
}

TEST_F(SyncConnectionTest, ListingNamesUpTo255Bytes) {
    Wire wire;
    SyncConnection sc(std::move(wire.host), {});
    auto entry = [](const std::string& name) {
        // A DENT entry is mode, size 3, mtime 4, name length, then the name bytes.
        return record("DENT", 0100644) + u32(3) + u32(4) + u32(name.size()) + name;
    };
    std::string replies = entry(std::string(255, 'a')) + entry(std::string(256, 'b'));
    send_bytes(wire.peer.get(), replies);
    std::vector<std::string> names;
    // The 255-byte name reaches the callback. The 256-byte one makes `FinishLs` return false
    // without calling the callback for it.
    EXPECT_FALSE(sc.FinishLs([&](uint32_t mode, uint64_t size, uint64_t mtime, const char* name) {
        EXPECT_EQ(mode, 0100644U);
        EXPECT_EQ(size, 3U);
        EXPECT_EQ(mtime, 4U);
        names.push_back(name);
    }));
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(names[0], std::string(255, 'a'));
    wire.peer.reset();
}

TEST_F(SyncConnectionTest, CompressionResolution) {
    struct Case {
        FeatureList features;
        CompressionType asked, resolved;
    };
    // Any picks Zstd over LZ4 over Brotli, among those the features list, and falls back to None.
    // An explicit LZ4 is returned even without `sendrecv_v2_lz4`, and an explicit None stays None.
    const Case cases[] = {
            {kAllSyncFeatures, CompressionType::Any, CompressionType::Zstd},
            {{"sendrecv_v2", "sendrecv_v2_lz4", "sendrecv_v2_brotli"},
             CompressionType::Any,
             CompressionType::LZ4},
            {{"sendrecv_v2", "sendrecv_v2_brotli"}, CompressionType::Any, CompressionType::Brotli},
            {{"sendrecv_v2"}, CompressionType::Any, CompressionType::None},
            {{"sendrecv_v2"}, CompressionType::LZ4, CompressionType::LZ4},
            {kAllSyncFeatures, CompressionType::None, CompressionType::None},
    };
    for (const Case& c : cases) {
        Wire wire;
        SyncConnection sc(std::move(wire.host), c.features);
        EXPECT_EQ(sc.ResolveCompressionType(c.asked), c.resolved);
        wire.peer.reset();
    }
}

TEST_F(SyncConnectionTest, DryRunNeedsTheDeviceFeature) {
    std::string local = LocalFile("f", std::string(70000, 'd'));
    {
        Wire wire;
        SyncConnection sc(std::move(wire.host), {"sendrecv_v2", "sendrecv_v2_zstd"});
        // Without `sendrecv_v2_dry_run_send` a dry run fails before any byte is written, and
        // prints its own error line.
        EXPECT_FALSE(sc.SendLargeFile("/r/f", 0100644, local, "/r/f", 1, CompressionType::Any,
                                      true));
        EXPECT_EQ(Output(), "adb: error: dry-run not supported by the device\n");
        EXPECT_FALSE(readable(wire.peer.get()));
        wire.peer.reset();
    }
    Wire wire(SOCK_SEQPACKET);
    SyncConnection sc(std::move(wire.host), kAllSyncFeatures);
    std::thread reader([&] {
        std::string first(1024, '\0');
        first.resize(recv(wire.peer.get(), first.data(), first.size(), 0));
        // The flags word follows the 8-byte header, the 4 path bytes of "/r/f" and the second
        // header, at offset 20. It combines the Zstd flag 4 (Any resolves to Zstd with every
        // feature) with the top bit set for the dry run.
        EXPECT_EQ(read_u32(first, 8 + 4 + 8), 0x80000004U);
        // Drains the rest until DONE, a closed socket or 5 seconds without data, so the send never
        // blocks on a full buffer.
        while (readable(wire.peer.get(), 5000)) {
            std::string buffer(256 * 1024, '\0');
            ssize_t n = recv(wire.peer.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0 || buffer.substr(0, 4) == "DONE") break;
        }
    });
    EXPECT_TRUE(sc.SendLargeFile("/r/f", 0100644, local, "/r/f", 1, CompressionType::Any, true));
    reader.join();
    wire.peer.reset();
}

// Reads one small-file send (request, DATA, DONE) from the peer's end.
std::string read_small_file_send(int fd) {
    std::string header = read_exactly(fd, 8);
    if (header.size() != 8) return "";
    // The first header's value is the payload length. In version 1 that payload is "path,mode",
    // and it is what gets returned. The DATA length comes from its own header, and DONE's 8 bytes
    // are read and dropped.
    std::string path = read_exactly(fd, read_u32(header, 4));
    std::string data_header = read_exactly(fd, 8);
    read_exactly(fd, read_u32(data_header, 4));
    read_exactly(fd, 8);
    return path;
}

TEST_F(SyncConnectionTest, StatusesAreReadLazilyUntil128ArePending) {
    Wire wire;
    SyncConnection sc(std::move(wire.host), {});
    std::string local = LocalFile("f", "data");
    const int kFiles = 300;
    std::atomic<bool> more_while_128_pending{false};
    std::thread device([&] {
        int received = 0;
        // Takes 128 sends without answering any of them.
        for (; received < 128; ++received) read_small_file_send(wire.peer.get());
        // The host must now wait for statuses instead of sending file 129.
        more_while_128_pending = readable(wire.peer.get(), 300);
        std::string okays;
        for (int i = 0; i < 128; ++i) okays += record("OKAY", 0);
        send_bytes(wire.peer.get(), okays);
        // After the batch of 128 OKAYs, each further file is answered as soon as it arrives, so at
        // most one status is pending from then on.
        for (; received < kFiles; ++received) {
            read_small_file_send(wire.peer.get());
            std::string okay = record("OKAY", 0);
            send_bytes(wire.peer.get(), okay);
        }
    });
    for (int i = 0; i < kFiles; ++i) {
        std::string remote = "/r/" + std::to_string(i);
        ASSERT_TRUE(sc.SendSmallFile(remote, 0100644, local, remote, 1, "data", 4, false));
        // A non-blocking call: with fewer than 128 pending it returns without reading, and at 128
        // it waits for statuses. That is why file 129 must not appear during the device's 300 ms
        // check.
        ASSERT_TRUE(sc.ReadAcknowledgements(false));
    }
    // With `true` every remaining status is read, and an empty output confirms none failed.
    EXPECT_TRUE(sc.ReadAcknowledgements(true));
    device.join();
    EXPECT_FALSE(more_while_128_pending);
    EXPECT_EQ(Output(), "");
    wire.peer.reset();
}

TEST_F(SyncConnectionTest, With127PendingNothingIsAwaited) {
    Wire wire;
    SyncConnection sc(std::move(wire.host), {});
    // `RecordFileSent` only adds a pending entry and writes nothing. The peer never answers, so
    // returning at all shows that 127 pending statuses cause no read.
    for (int i = 0; i < 127; ++i) sc.RecordFileSent("l", "r");
    EXPECT_TRUE(sc.ReadAcknowledgements(false));
    wire.peer.reset();
}

TEST_F(SyncConnectionTest, BadStatuses) {
    struct Case {
        const char* why;
        std::string statuses;
        const char* output;
    };
    // Statuses are matched to pending files in order. A FAIL as the third status names `l2`/`r2`.
    // A FAIL value is the length of its reason, and an OKAY must have 0. 65537 exceeds the reason
    // limit, an unknown id is printed as its 32-bit value in hex, and EOF before any status is a
    // read failure.
    const Case cases[] = {
            {"deferred FAIL of file 3 of 5",
             record("OKAY", 0) + record("OKAY", 0) + record("FAIL", 9) + "disk full",
             "adb: error: failed to copy 'l2' to 'r2': remote disk full\n"},
            {"FAIL without reason", record("FAIL", 0),
             "adb: error: failed to copy 'l0' to 'r0': remote \n"},
            {"OKAY with a length", record("OKAY", 5),
             "adb: error: received ID_OKAY with msg_len (5 != 0\n"},
            {"reason too long", record("FAIL", 65537) + "xyz",
             "adb: error: too-long message length from daemon: msglen = 65537\n"},
            {"unknown id", record("WHAT", 0),
             "adb: error: unexpected response from daemon: id = 0x54414857\n"},
            {"closed", "", "adb: error: failed to read copy response\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        output_->Clear();
        Wire wire;
        SyncConnection sc(std::move(wire.host), {});
        for (int i = 0; i < 5; ++i) {
            sc.RecordFileSent("l" + std::to_string(i), "r" + std::to_string(i));
        }
        send_bytes(wire.peer.get(), c.statuses);
        // With no statuses the peer is closed, so the read sees EOF instead of waiting forever.
        if (c.statuses.empty()) wire.peer.reset();
        EXPECT_FALSE(sc.ReadAcknowledgements(true));
        EXPECT_EQ(Output(), c.output);
        wire.peer.reset();
    }
}

TEST_F(SyncConnectionTest, StatusArrivingInPiecesIsKeptBetweenCalls) {
    Wire wire;
    SyncConnection sc(std::move(wire.host), {});
    sc.RecordFileSent("l", "r");
    // 12 bytes in all. The first piece is 5 bytes of header. The second completes the 8-byte
    // header and brings 2 reason bytes. The last brings the remaining 2.
    std::string status = record("FAIL", 4) + "full";
    send_bytes(wire.peer.get(), status.substr(0, 5));
    // Partial bytes are kept in the connection between calls, and no result is reported until the
    // whole FAIL has arrived.
    EXPECT_TRUE(sc.ReadAcknowledgements(false));
    send_bytes(wire.peer.get(), status.substr(5, 5));
    EXPECT_TRUE(sc.ReadAcknowledgements(false));
    EXPECT_EQ(Output(), "");
    send_bytes(wire.peer.get(), status.substr(10));
    EXPECT_FALSE(sc.ReadAcknowledgements(false));
    EXPECT_EQ(Output(), "adb: error: failed to copy 'l' to 'r': remote full\n");
    wire.peer.reset();
}

TEST_F(SyncConnectionTest, RefusalThatClosesTheStreamFailsTheSendWithoutEndingTheProcess) {
    std::string local = LocalFile("big", std::string(4 << 20, 'b'));
    Wire wire;
    SyncConnection sc(std::move(wire.host), kAllSyncFeatures);
    std::thread device([&] {
        // Reads only the request: the 8-byte SND2 header, the 6 path bytes and the 12-byte second
        // header of id, mode and flags. It then refuses and closes while 4 MiB remain to be sent.
        read_exactly(wire.peer.get(), 8 + 6 + 12);
        std::string fail = record("FAIL", 8) + "no space";
        send_bytes(wire.peer.get(), fail);
        shutdown(wire.peer.get(), SHUT_WR);
        wire.peer.reset();
    });
    // The send fails with the device's reason instead of the write error hitting the closed
    // socket. The process must survive for the rest of the test to run.
    EXPECT_FALSE(sc.SendLargeFile("/r/big", 0100644, local, "/r/big", 1, CompressionType::None,
                                  false));
    device.join();
    EXPECT_EQ(Output(), "adb: error: failed to copy '" + local + "' to '/r/big': remote no space\n");
    // After the refusal the connection stays broken, so later status reads fail too.
    EXPECT_TRUE(sc.IsBroken());
    EXPECT_FALSE(sc.ReadAcknowledgements(true));
}

TEST_F(SyncConnectionTest, QuitEndsTheExchange) {
    Wire wire;
    std::thread device([&] {
        EXPECT_EQ(read_exactly(wire.peer.get(), 8), record("QUIT", 0));
        wire.peer.reset();
    });
    { SyncConnection sc(std::move(wire.host), {}); }
    device.join();
}

TEST(CopyInfo, PathsOfFilesAndDirectories) {
    // Directory and name are joined with a slash only where one is missing. "/l" + "a" gives
    // "/l/a", and "/r/" + "a" gives "/r/a".
    copyinfo file("/l", "/r/", "a", 0100644);
    EXPECT_EQ(file.local_path, "/l/a");
    EXPECT_EQ(file.remote_path, "/r/a");
    // A directory mode (040755) adds a trailing slash to both paths and leaves mtime and size at
    // 0.
    copyinfo dir("/l/", "/r", "d", 040755);
    EXPECT_EQ(dir.local_path, "/l/d/");
    EXPECT_EQ(dir.remote_path, "/r/d/");
    EXPECT_EQ(dir.mtime, 0);
    EXPECT_EQ(dir.size, 0U);
    EXPECT_FALSE(dir.skip);
}

}  // namespace
