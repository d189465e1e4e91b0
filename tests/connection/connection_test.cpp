// The connection layer over real socket pairs: whole packets in and out, the
// single end-of-connection report, stopping, and the pause of the reader
// around a TLS upgrade.

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/connection.h"
#include "adb/packet.h"
#include "adb/sysdeps/socket_helpers.h"
#include "adb/transport.h"
#include "harness.h"
#include "peer_wire.h"

using android::base::StringPrintf;
using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

// The magic is the bitwise complement of the command, matching the headers these tests encode by
// hand, and data_length equals the payload size. The payload is copied only when it is non-empty,
// so header-only packets keep an empty payload buffer.
std::unique_ptr<apacket> MakePacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                                    const std::string& payload = "") {
    std::unique_ptr<apacket> p(alloc_apacket());
    p->msg.command = command;
    p->msg.arg0 = arg0;
    p->msg.arg1 = arg1;
    p->msg.magic = command ^ 0xffffffff;
    p->msg.data_length = static_cast<uint32_t>(payload.size());
    if (!payload.empty()) {
        p->payload.resize(payload.size());
        memcpy(p->payload.data(), payload.data(), payload.size());
    }
    return p;
}

// Each test gets a log capture, used to count and order log lines, and a harness that adds
// transports with a device-side socket and runs closures through Run.
class ConnectionTest : public ::testing::Test {
  protected:
    LogCapture log_;
    TransportHarness harness_;
};

// ---- Payload ceiling ----

struct CeilingCase {
    // The payload length declared in the header; 0x100000 is the largest that is read.
    uint32_t length;
    // Whether the connection must still answer after the packet.
    bool connection_survives;
};

class PayloadCeilingTest : public ConnectionTest,
                           public ::testing::WithParamInterface<CeilingCase> {};

TEST_P(PayloadCeilingTest, ExactlyOneMebibyteIsReadAndOneMoreEndsTheConnection) {
    unique_fd device;
    atransport* t = harness_.AddTransport("ceiling", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));

    // A stream packet for a socket that does not exist: read, then ignored.
    const uint32_t length = GetParam().length;
    // Only the header goes first. With an oversized length the connection must end before any
    // payload arrives, so the payload is written only in the surviving case.
    ASSERT_TRUE(WriteAll(device.get(), EncodeHeader(kWrte, 5, 9, length, 0, kWrte ^ 0xffffffff)));
    if (GetParam().connection_survives) {
        ASSERT_TRUE(WriteAll(device.get(), std::string(length, 'x')));
        // The next packet is handled: OKAY for an unknown socket is answered CLSE.
        ASSERT_TRUE(SendPacket(device.get(), kOkay, 5, 9));
        WirePacket answer;
        ASSERT_TRUE(ReadPacket(device.get(), &answer));
        EXPECT_EQ(kClse, answer.command);
        EXPECT_EQ(9u, answer.arg0);
        EXPECT_EQ(5u, answer.arg1);
    } else {
        EXPECT_TRUE(SeesEndOfStream(device.get()));
        // The transport is unregistered, and the two counts together require a single termination
        // report that names the failed read.
        EXPECT_TRUE(WaitUntil([&] { return !harness_.Registered(t); }));
        EXPECT_EQ(1u, log_.Count("ceiling: connection terminated: read failed"));
        EXPECT_EQ(1u, log_.Count("ceiling: connection terminated"));
    }
}

// The two lengths straddle the ceiling by one byte.
INSTANTIATE_TEST_SUITE_P(Lengths, PayloadCeilingTest,
                         ::testing::Values(CeilingCase{0x100000, true},
                                           CeilingCase{0x100001, false}));

// ---- Ending a connection ----

TEST_F(ConnectionTest, KickWhileTheReaderWaitsReportsReadFailedOnce) {
    unique_fd device;
    atransport* t = harness_.AddTransport("kicked", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));

    // The kick runs through the harness while the reader is blocked waiting for a packet.
    harness_.Run([t] { t->KickConnection(); });
    EXPECT_TRUE(SeesEndOfStream(device.get()));
    ASSERT_TRUE(WaitUntil([&] { return !harness_.Registered(t); }));

    EXPECT_EQ(1u, log_.Count("kicked: connection terminated"));
    EXPECT_EQ(1u, log_.Count("kicked: connection terminated: read failed"));
    // The three positions show that the stop began before the reader's read failed, and that
    // "stopped" was logged only after that failure.
    long stopping = log_.IndexOf("BlockingConnectionAdapter(kicked): stopping");
    long read_failed = log_.IndexOf("kicked: read failed");
    long stopped = log_.IndexOf("BlockingConnectionAdapter(kicked): stopped");
    ASSERT_GE(stopping, 0);
    EXPECT_LT(stopping, read_failed);
    EXPECT_LT(read_failed, stopped);
}

TEST_F(ConnectionTest, StopOfAnUnstartedAdapterOnlyLogs) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    unique_fd device(sv[1]);
    // Built by hand and never registered, so nothing but this test drives the adapter.
    auto* t = new atransport(nullptr, kCsOffline);
    t->serial = "unstarted";
    auto adapter = std::make_shared<BlockingConnectionAdapter>(
            std::make_unique<FdConnection>(unique_fd(sv[0])));
    adapter->SetTransport(t);
    // Each of the two Stops and the Reset on the unstarted adapter logs "not started", three lines
    // in all, and none reports a termination.
    adapter->Stop();
    adapter->Stop();
    adapter->Reset();
    EXPECT_EQ(3u, log_.Count("BlockingConnectionAdapter(unstarted): not started"));
    EXPECT_EQ(0u, log_.Count("unstarted: connection terminated"));
    // The adapter holds the transport pointer, so it is released before the transport is deleted.
    adapter.reset();
    delete t;
}

TEST_F(ConnectionTest, SecondStopLogsAlreadyStopped) {
    unique_fd device;
    atransport* t = harness_.AddTransport("twice", &device);
    std::shared_ptr<Connection> c = t->connection();
    // Both stops and the reset run in one closure. The first stops the adapter; the later ones
    // find it already stopped.
    harness_.Run([c] {
        c->Stop();
        c->Stop();
        c->Reset();
    });
    EXPECT_TRUE(log_.WaitForCount("twice: connection terminated", 1));
    ASSERT_TRUE(WaitUntil([&] { return !harness_.Registered(t); }));
    // LE rather than EQ allows further "already stopped" lines beyond the second Stop and the
    // Reset.
    EXPECT_LE(2u, log_.Count("BlockingConnectionAdapter(twice): already stopped"));
    EXPECT_EQ(1u, log_.Count("BlockingConnectionAdapter(twice): stopping"));
    EXPECT_EQ(1u, log_.Count("twice: connection terminated"));
}

TEST_F(ConnectionTest, ResetLogsResettingThenStopsAndReportsOnce) {
    unique_fd device;
    atransport* t = harness_.AddTransport("reset", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    // ResetConnection logs "resetting" first and then goes through the stop path, so the
    // termination is still reported once.
    harness_.Run([t] { t->ResetConnection(); });
    EXPECT_TRUE(SeesEndOfStream(device.get()));
    ASSERT_TRUE(WaitUntil([&] { return !harness_.Registered(t); }));
    long resetting = log_.IndexOf("BlockingConnectionAdapter(reset): resetting");
    long stopping = log_.IndexOf("BlockingConnectionAdapter(reset): stopping");
    ASSERT_GE(resetting, 0);
    EXPECT_LT(resetting, stopping);
    EXPECT_EQ(1u, log_.Count("reset: connection terminated"));
}

TEST_F(ConnectionTest, StopRacingThePeerGivesExactlyOneReport) {
    // Sixty rounds: in each, the device floods 50 OKAY packets and, in even rounds, closes its end
    // while the host stops, so a reader failure and the stop race. Each transport must still
    // report its end exactly once.
    constexpr int kRounds = 60;
    std::vector<atransport*> transports;
    std::vector<unique_fd> devices(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        // The trailing '#' keeps "race1#" from matching inside "race10#" when log lines are
        // counted.
        transports.push_back(harness_.AddTransport(StringPrintf("race%d#", i), &devices[i]));
    }
    for (int i = 0; i < kRounds; ++i) {
        atransport* t = transports[i];
        std::shared_ptr<Connection> c = t->connection();
        // The device floods and closes while the host stops.
        std::thread device_side([&, i] {
            for (int n = 0; n < 50; ++n) SendPacket(devices[i].get(), kOkay, 5, 9);
            if (i % 2 == 0) devices[i].reset();
        });
        // Stop is posted without waiting, so it may run before, during or after the flood.
        fdevent_post_to_loop([c] { c->Stop(); });
        device_side.join();
    }
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return !harness_.Registered(transports[i]); }));
    }
    // Every removal has run: no report may still be on its way.
    harness_.Run([] {});
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(1u, log_.Count(StringPrintf("race%d#: connection terminated", i))) << i;
    }
}

// ---- Writing ----

TEST_F(ConnectionTest, PacketsLeaveInTheOrderTheyWereQueued) {
    unique_fd device;
    atransport* t = harness_.AddTransport("order", &device);
    WirePacket cnxn;
    // The CNXN sent when the transport was added is read first, so the loop below sees only the
    // queued packets.
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    std::shared_ptr<Connection> c = t->connection();
    constexpr uint32_t kCount = 1000;
    std::thread writer([c] {
        for (uint32_t i = 1; i <= kCount; ++i) {
            // Every third packet carries a payload, so empty and non-empty writes interleave; arg0
            // holds the sequence number checked on the device.
            EXPECT_TRUE(c->Write(MakePacket(A_OKAY, i, 7, i % 3 ? "" : "payload")));
        }
    });
    // Reading concurrently lets the writer continue once the socket buffer is full.
    for (uint32_t i = 1; i <= kCount; ++i) {
        WirePacket p;
        ASSERT_TRUE(ReadPacket(device.get(), &p));
        ASSERT_EQ(i, p.arg0);
        EXPECT_EQ(i % 3 ? "" : "payload", p.payload);
    }
    writer.join();
}

// Payloads far larger than the socket takes at once, between empty ones: a
// packet that begins on the queuing thread and ends on the write thread
// keeps its place and its bytes.
TEST_F(ConnectionTest, LargeAndSmallPacketsArriveWholeAndInOrder) {
    unique_fd device;
    atransport* t = harness_.AddTransport("large", &device);
    WirePacket cnxn;
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    std::shared_ptr<Connection> c = t->connection();
    // Odd packets are empty. Even ones are just under a mebibyte, shorter by their index (1048574
    // bytes for i = 2), and filled with an index-dependent pattern, so one packet's bytes cannot
    // pass for another's.
    auto payload_of = [](uint32_t i) {
        if (i % 2) return std::string();
        std::string payload(0x100000 - i, '\0');
        for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(k * i + k / 7);
        return payload;
    };
    constexpr uint32_t kCount = 12;
    std::thread writer([&] {
        for (uint32_t i = 1; i <= kCount; ++i) {
            // Each write runs through the harness from a separate thread while the main thread
            // drains the device.
            EXPECT_TRUE(harness_.Run([&] { return c->Write(MakePacket(A_WRTE, i, 7, payload_of(i))); }));
        }
    });
    for (uint32_t i = 1; i <= kCount; ++i) {
        WirePacket p;
        ASSERT_TRUE(ReadPacket(device.get(), &p));
        ASSERT_EQ(i, p.arg0);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print strings of about a
        // mebibyte.
        EXPECT_TRUE(payload_of(i) == p.payload) << "packet " << i;
    }
    writer.join();
}

TEST_F(ConnectionTest, PacketsWrittenAfterStopAreNeverSent) {
    unique_fd device;
    atransport* t = harness_.AddTransport("late", &device);
    WirePacket cnxn;
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    std::shared_ptr<Connection> c = t->connection();
    // Stop and the Write run in one closure. The write is still accepted, but the device sees only
    // end of stream, never the packet.
    bool accepted = harness_.Run([c] {
        c->Stop();
        return c->Write(MakePacket(A_OKAY, 1, 2));
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(SeesEndOfStream(device.get()));
}

TEST(FdConnectionTest, CloseShutsTheSocketDownButKeepsTheDescriptorUntilDestroyed) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    unique_fd device(sv[1]);
    int fd = sv[0];
    auto connection = std::make_unique<FdConnection>(unique_fd(fd));
    ASSERT_TRUE(SendPacket(device.get(), kOkay, 1, 2, "abc"));
    // Close runs while a packet is waiting. Afterwards reads and writes fail, and the device sees
    // end of stream.
    connection->Close();
    // The number stays ours: nothing else can be given it while a thread
    // might still start a read on it.
    EXPECT_NE(-1, fcntl(fd, F_GETFD));
    std::unique_ptr<apacket> p(alloc_apacket());
    EXPECT_FALSE(connection->Read(p.get()));
    EXPECT_FALSE(connection->Write(MakePacket(A_OKAY, 1, 2).get()));
    EXPECT_TRUE(SeesEndOfStream(device.get()));
    connection.reset();
    // Only destroying the connection closes the descriptor, after which fcntl finds it invalid.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

TEST(FdConnectionTest, AWriteWithoutWaitingTakesWhatFitsAndTheRestFollows) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    unique_fd device(sv[1]);
    FdConnection connection{unique_fd(sv[0])};
    std::string payload(0x100000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
    std::unique_ptr<apacket> p = MakePacket(A_WRTE, 5, 6, payload);

    // Nobody reads yet: the socket takes a part and the call returns at once.
    size_t written = connection.WriteWithoutWaiting(p.get());
    EXPECT_GT(written, 0u);
    // More than zero and less than the 24-byte header plus the payload: a partial write.
    EXPECT_LT(written, 24 + payload.size());

    std::string bytes;
    // The device is drained on its own thread while WriteRest blocks to send everything from
    // offset written onward.
    std::thread reader([&] { EXPECT_TRUE(ReadBytes(device.get(), 24 + payload.size(), &bytes)); });
    EXPECT_TRUE(connection.WriteRest(p.get(), written));
    reader.join();
    // Header and payload arrive contiguous and intact, so the split point left no gap and no
    // duplicate.
    EXPECT_EQ(EncodeHeader(kWrte, 5, 6, payload.size(), 0, kWrte ^ 0xffffffff), bytes.substr(0, 24));
    EXPECT_TRUE(payload == bytes.substr(24));
}

TEST(FdConnectionTest, ZeroLengthPayloadMovesHeaderOnly) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    unique_fd device(sv[1]);
    FdConnection connection{unique_fd(sv[0])};
    ASSERT_TRUE(connection.Write(MakePacket(A_CLSE, 3, 4).get()));
    std::string bytes;
    ASSERT_TRUE(ReadBytes(device.get(), 24, &bytes));
    EXPECT_EQ(EncodeHeader(kClse, 3, 4, 0, 0, kClse ^ 0xffffffff), bytes);
    // An empty payload means nothing follows the 24-byte header.
    EXPECT_TRUE(StaysQuiet(device.get(), 50));

    ASSERT_TRUE(SendPacket(device.get(), kOkay, 6, 7));
    std::unique_ptr<apacket> p(alloc_apacket());
    ASSERT_TRUE(connection.Read(p.get()));
    EXPECT_EQ(A_OKAY, p->msg.command);
    // A header-only packet read back has an empty payload.
    EXPECT_EQ(0u, p->payload.size());
}

// ---- Large payloads over TCP ----

// A connected loopback TCP pair: host end (read through FdConnection) and device end.
struct TcpPair {
    unique_fd host;
    unique_fd device;
};

TcpPair MakeTcpPair() {
    std::string error;
    unique_fd listener(network_loopback_server(0, SOCK_STREAM, &error, true));
    EXPECT_GE(listener.get(), 0) << error;
    TcpPair pair;
    pair.device.reset(network_loopback_connect(adb_socket_get_local_port(listener.get()),
                                               SOCK_STREAM, &error));
    EXPECT_GE(pair.device.get(), 0) << error;
    // The connection from the device end is already queued, so accept returns it. The listener
    // closes when the function returns.
    pair.host.reset(accept(listener.get(), nullptr, nullptr));
    EXPECT_GE(pair.host.get(), 0);
    return pair;
}

// True once the thread sleeps in the kernel (blocked in a read or a wait).
bool ThreadSleeps(pid_t tid) {
    // Reads the thread's stat line and looks for state S right after the closing parenthesis of
    // the name. Failing to open the file, for example without /proc, reads as not sleeping, so the
    // caller's wait times out.
    FILE* f = fopen(StringPrintf("/proc/self/task/%d/stat", tid).c_str(), "r");
    if (f == nullptr) return false;
    char line[512] = {};
    bool sleeping = fgets(line, sizeof(line), f) != nullptr && strstr(line, ") S ") != nullptr;
    fclose(f);
    return sleeping;
}

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    // The period of 253 does not divide the 100000-byte slices (100000 mod 253 is 65), so each
    // slice starts at a different point in the pattern and a misplaced slice shows.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 253);
    return data;
}

TEST(FdConnectionTest, APayloadArrivingInSlicesIsReadWholeAndASmallPacketAfterItIsNotHeldBack) {
    TcpPair pair = MakeTcpPair();
    FdConnection connection{std::move(pair.host)};
    const std::string payload = Pattern(0x100000);

    std::atomic<pid_t> reader_tid{0};
    std::atomic<int> packets_read{0};
    std::string first;
    uint32_t second_command = 0;
    std::thread reader([&] {
        // The kernel thread id is recorded so that ThreadSleeps can inspect this reader.
        reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
        std::unique_ptr<apacket> p(alloc_apacket());
        ASSERT_TRUE(connection.Read(p.get()));
        first.assign(p->payload.data(), p->payload.size());
        ++packets_read;
        ASSERT_TRUE(connection.Read(p.get()));
        second_command = p->msg.command;
        ++packets_read;
    });
    ASSERT_TRUE(WriteAll(pair.device.get(),
                         EncodeHeader(kWrte, 5, 6, payload.size(), 0, kWrte ^ 0xffffffff)));
    // Ten slices of 100000 bytes and a last one of 48576, so the read must assemble the payload
    // across many socket reads.
    for (size_t at = 0; at < payload.size(); at += 100000) {
        ASSERT_TRUE(WriteAll(pair.device.get(), payload.substr(at, 100000)));
    }
    // Waits until the big packet has been returned and the reader is blocked again, so the small
    // packet arrives while a read is pending rather than buffered with the payload.
    ASSERT_TRUE(WaitUntil([&] { return packets_read == 1 && ThreadSleeps(reader_tid); }));
    // The reader now waits for a packet of 24 bytes, and must see it.
    ASSERT_TRUE(SendPacket(pair.device.get(), kOkay, 1, 2));
    EXPECT_TRUE(WaitUntil([&] { return packets_read == 2; }));
    // Close unblocks a reader that is still stuck, so the join below cannot hang after a failed
    // expectation.
    if (packets_read != 2) connection.Close();
    reader.join();
    EXPECT_TRUE(payload == first);
    EXPECT_EQ(A_OKAY, second_command);
}

TEST(FdConnectionTest, ALargePayloadThatStopsHalfwayEndsTheReadWhenThePeerOrCloseEndsIt) {
    for (bool peer_closes : {true, false}) {
        SCOPED_TRACE(peer_closes ? "peer closes" : "Close");
        TcpPair pair = MakeTcpPair();
        FdConnection connection{std::move(pair.host)};
        std::promise<bool> result;
        std::thread reader([&] {
            std::unique_ptr<apacket> p(alloc_apacket());
            result.set_value(connection.Read(p.get()));
        });
        ASSERT_TRUE(WriteAll(pair.device.get(),
                             EncodeHeader(kWrte, 5, 6, 0x100000, 0, kWrte ^ 0xffffffff)));
        // Only half of the declared mebibyte is sent before the stream ends or Close runs; the
        // read must fail rather than wait for the rest.
        ASSERT_TRUE(WriteAll(pair.device.get(), Pattern(0x80000)));
        if (peer_closes) {
            pair.device.reset();
        } else {
            connection.Close();
        }
        std::future<bool> read = result.get_future();
        // A read still pending after ten seconds fails the test at this point.
        ASSERT_EQ(std::future_status::ready, read.wait_for(10s));
        EXPECT_FALSE(read.get());
        reader.join();
    }
}

// ---- TLS upgrade pause ----

// An FdConnection whose "handshake" is one byte from the device, and whose
// STLS write is slow, so that a handshake that did not wait for it would
// certainly overtake it.
class UpgradeProbe : public BlockingConnection {
  public:
    UpgradeProbe(unique_fd fd, bool succeed) : inner_(std::move(fd)), succeed_(succeed) {}

    bool Read(apacket* p) override { return inner_.Read(p); }
    bool Write(apacket* p) override {
        if (p->msg.command == A_STLS) std::this_thread::sleep_for(50ms);
        bool ok = inner_.Write(p);
        // Only successful writes are counted, so written_at_handshake shows how many packets had
        // fully left when the handshake began.
        if (ok) ++written;
        return ok;
    }
    // Records the write count and then blocks for one byte from the device. 'H' passes, while any
    // other byte or end of stream fails, and succeed_ set to false fails even after an 'H'.
    bool DoTlsHandshake(RSA*, std::string*) override {
        written_at_handshake = written.load();
        in_handshake = true;
        char c = 0;
        bool ok = inner_.ReadBytes(&c, 1) && c == 'H';
        return ok && succeed_;
    }
    void Close() override { inner_.Close(); }
    // Reset closes in the same way as Close, so either way of ending gives the probe the same
    // state.
    void Reset() override { inner_.Close(); }

    std::atomic<int> written{0};
    std::atomic<int> written_at_handshake{-1};
    // Polled by the tests to learn that the handshake has begun before they act.
    std::atomic<bool> in_handshake{false};

  private:
    FdConnection inner_;
    bool succeed_;
};

class UpgradeTest : public ConnectionTest {
  protected:
    // A transport that is not registered, so that nothing but the test acts
    // on the upgrade; its connection is started by hand.
    void StartUnregistered(const std::string& serial, bool succeed) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        device_.reset(sv[1]);
        t_ = new atransport(nullptr, kCsOffline);  // deleted by the loop once the connection ends
        t_->serial = serial;
        auto probe = std::make_unique<UpgradeProbe>(unique_fd(sv[0]), succeed);
        probe_ = probe.get();
        adapter_ = std::make_shared<BlockingConnectionAdapter>(std::move(probe));
        t_->SetConnection(adapter_);
        adapter_->SetTransport(t_);
        adapter_->Start();
        // The device asks for the upgrade. The reader sees the STLS packet and stops itself,
        // logging the line waited for next.
        ASSERT_TRUE(SendPacket(device_.get(), kStls, 0x01000000, 0));
        ASSERT_TRUE(log_.WaitForCount(serial + ": Received STLS packet. Stopping read thread.", 1));
        // The packet was posted before that line: once the loop has run it,
        // the STLS answer is queued, as it always is before an upgrade starts.
        harness_.Run([] {});
    }

    unique_fd device_;
    atransport* t_ = nullptr;
    UpgradeProbe* probe_ = nullptr;
    std::shared_ptr<BlockingConnectionAdapter> adapter_;
};

TEST_F(UpgradeTest, TheStlsAnswerLeavesFirstAndLaterPacketsWaitForTheHandshake) {
    StartUnregistered("tls-ok", true);
    auto upgraded = std::async(std::launch::async, [this] {
        return adapter_->DoTlsHandshake(nullptr, nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return probe_->in_handshake.load(); }));
    EXPECT_EQ(1, probe_->written_at_handshake.load());  // the STLS answer, whole

    WirePacket stls;
    ASSERT_TRUE(ReadPacket(device_.get(), &stls));
    EXPECT_EQ(kStls, stls.command);
    EXPECT_EQ(0x01000000u, stls.arg0);

    // Handed over during the handshake: accepted at once, sent only after it.
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_TRUE(adapter_->Write(MakePacket(A_OKAY, i, 7)));
    // 100 ms of silence shows that the three accepted packets are held back while the device has
    // not answered.
    EXPECT_TRUE(StaysQuiet(device_.get(), 100));

    // This single byte completes the probe's handshake, which releases the held packets in the
    // order they were queued.
    ASSERT_TRUE(WriteAll(device_.get(), "H"));
    ASSERT_EQ(std::future_status::ready, upgraded.wait_for(10s));
    EXPECT_TRUE(upgraded.get());
    for (uint32_t i = 1; i <= 3; ++i) {
        WirePacket p;
        ASSERT_TRUE(ReadPacket(device_.get(), &p));
        EXPECT_EQ(kOkay, p.command);
        EXPECT_EQ(i, p.arg0);
    }

    // The reader runs again: the device's banner is accepted.
    ASSERT_TRUE(SendPacket(device_.get(), kCnxn, 0x01000001, 0x100000, DeviceBanner()));
    atransport* t = t_;
    // online is read inside a closure run through the harness, and polled until the banner has
    // been handled.
    EXPECT_TRUE(WaitUntil([&] { return harness_.Run([t] { return t->online; }); }));

    // The transport is not registered, so the termination line is the only sign that the stop went
    // through.
    harness_.Run([this] { adapter_->Stop(); });
    EXPECT_TRUE(log_.WaitForCount("tls-ok: connection terminated", 1));
}

TEST_F(UpgradeTest, AFailedHandshakeStartsNoReaderAndStopReportsOnce) {
    StartUnregistered("tls-bad", false);
    auto upgraded = std::async(std::launch::async, [this] {
        return adapter_->DoTlsHandshake(nullptr, nullptr);
    });
    WirePacket stls;
    ASSERT_TRUE(ReadPacket(device_.get(), &stls));
    ASSERT_TRUE(WriteAll(device_.get(), "H"));
    ASSERT_EQ(std::future_status::ready, upgraded.wait_for(10s));
    EXPECT_FALSE(upgraded.get());
    // The reader is spawned only at Start; a failed handshake must not spawn another.
    EXPECT_EQ(1u, log_.Count("tls-bad: read thread spawning"));

    harness_.Run([this] { adapter_->Stop(); });
    // The reason is the requested stop, since no reader was running to fail a read.
    EXPECT_TRUE(log_.WaitForCount("tls-bad: connection terminated: requested stop", 1));
    EXPECT_EQ(1u, log_.Count("tls-bad: connection terminated"));
}

TEST_F(UpgradeTest, StopDuringAHandshakeEndsItPromptly) {
    StartUnregistered("tls-stop", true);
    auto upgraded = std::async(std::launch::async, [this] {
        return adapter_->DoTlsHandshake(nullptr, nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return probe_->in_handshake.load(); }));
    // The device never answers the handshake; the loop's stop must not wait for it.
    harness_.Run([this] { adapter_->Stop(); });
    // Although no byte ever came, the handshake returns, and with false, once the stop has run.
    ASSERT_EQ(std::future_status::ready, upgraded.wait_for(10s));
    EXPECT_FALSE(upgraded.get());
    EXPECT_EQ(1u, log_.Count("tls-stop: read thread spawning"));
    EXPECT_TRUE(log_.WaitForCount("tls-stop: connection terminated: requested stop", 1));
}

}  // namespace
