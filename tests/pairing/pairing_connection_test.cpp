/*
 * Drives the pairing_connection client against a devsim::PairingServer on a loopback TCP port.
 * Each test connects a socket and creates a client context from the pairing code, a host PeerInfo
 * record and the host identity's PEM certificate and key. It then launches the context with
 * Outcome::Callback, which records the device's PeerInfo under a mutex and wakes any waiter. The
 * simulated device can be told to send a forged first frame, send a reply of the wrong size, or
 * stall. It also records what it saw in each session, so the tests check both the callback's
 * result and the bytes the host sent.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "adb/pairing_connection/pairing_connection.h"
#include "host_identity.h"
#include "log_capture.h"
#include "devsim/pairing_server.h"

namespace {

using namespace std::chrono_literals;

// Returns a connected IPv4 loopback socket, or -1 with the descriptor closed when connect fails.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Zero-fills the record before copying, so the bytes after the text are zero.
PeerInfo host_record(const std::string& text) {
    PeerInfo info = {};
    info.kind = static_cast<uint8_t>(PeerInfoKind::PublicKey);
    memcpy(info.data, text.data(), text.size());
    return info;
}

struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    std::optional<PeerInfo> info;

    // Counts every call, including failed exchanges that pass a null peer_info (the failure tests
    // expect a call with no info). The info is copied out so that it outlives the call.
    static void Callback(const PeerInfo* peer_info, int fd, void* opaque) {
        auto* self = static_cast<Outcome*>(opaque);
        std::lock_guard<std::mutex> lock(self->mutex);
        EXPECT_GE(fd, 0);
        ++self->calls;
        if (peer_info) self->info = *peer_info;
        self->cv.notify_all();
    }

    // Waits on the predicate so a callback that ran before the wait is not missed. Returns false
    // only when the limit passes with no call.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, limit, [&] { return calls > 0; });
    }
};

struct ConnectionDeleter {
    void operator()(PairingConnectionCtx* ctx) const { pairing_connection_free(ctx); }
};
using ConnectionPtr = std::unique_ptr<PairingConnectionCtx, ConnectionDeleter>;

// The code is passed as raw bytes without a NUL, just like the PEM texts.
ConnectionPtr make_connection(const std::string& code, const PeerInfo& info) {
    const HostIdentity& id = host_identity();
    return ConnectionPtr(pairing_connection_create_client(
            reinterpret_cast<const uint8_t*>(code.data()), code.size(), &info,
            reinterpret_cast<const uint8_t*>(id.cert_pem.data()), id.cert_pem.size(),
            reinterpret_cast<const uint8_t*>(id.key_pem.data()), id.key_pem.size()));
}

class PairingConnectionTest : public testing::Test {
  protected:
    // Every exchange needs the host certificate, so an empty one stops the test early.
    void SetUp() override { ASSERT_FALSE(host_identity().cert_pem.empty()); }

    // Runs one exchange against a peer with these options; true when the
    // callback came (the outcome is in outcome_).
    bool run(devsim::PairingOptions options, const std::string& code = "123456") {
        // Replaces any earlier peer, so one fixture can run several exchanges in a loop.
        peer_ = std::make_unique<devsim::PairingServer>(std::move(options));
        std::string error;
        if (!peer_->Start(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        int fd = connect_to(peer_->port());
        if (fd < 0) return false;
        connection_ = make_connection(code, host_record("host-public-key user@host"));
        // When launch fails the descriptor is still the caller's to close, as LaunchRules also
        // checks.
        if (!pairing_connection_launch(connection_.get(), fd, Outcome::Callback, &outcome_)) {
            close(fd);
            return false;
        }
        // Returns true even for a failed exchange, because the callback comes then too; callers
        // check outcome_.info to tell success from failure.
        return outcome_.wait(20s);
    }

    Outcome outcome_;
    std::unique_ptr<devsim::PairingServer> peer_;
    ConnectionPtr connection_;
};

TEST_F(PairingConnectionTest, SuccessfulExchangeYieldsTheDeviceRecord) {
    ASSERT_TRUE(run({}));
    // Freeing first means the callback has already run (FreeingARunningExchangeEndsIt expects
    // exactly that) before outcome_ is read without the lock.
    connection_.reset();
    ASSERT_TRUE(outcome_.info.has_value());
    EXPECT_EQ(outcome_.calls, 1);
    EXPECT_EQ(outcome_.info->kind, static_cast<uint8_t>(PeerInfoKind::DeviceGuid));
    EXPECT_STREQ(reinterpret_cast<const char*>(outcome_.info->data), "adb-TEST-guid");

    ASSERT_TRUE(peer_->WaitForSessions(1, 10s));
    devsim::PairingSession s = peer_->sessions()[0];
    EXPECT_TRUE(s.client_certificate_seen);
    // The host's SPAKE2 frame header: version 1, type 0, then a 4-byte big-endian size of 0x20 =
    // 32, the message length.
    EXPECT_EQ(s.spake2_header, std::string("\x01\x00\x00\x00\x00\x20", 6));
    // The PEER_INFO header: version 1, type 1, and size 0x2010 = 8208, which is an 8192-byte
    // record plus the 16-byte tag.
    EXPECT_EQ(s.peer_info_header, std::string("\x01\x01\x00\x00\x20\x10", 6));
    EXPECT_TRUE(s.host_record_opened);
    EXPECT_EQ(s.host_kind, 0);
    EXPECT_EQ(s.host_text, "host-public-key user@host");
}

TEST_F(PairingConnectionTest, WrongCodeFails) {
    LogCapture log;
    // run still returns true because the callback reports the failure; the device never manages to
    // open the host record.
    ASSERT_TRUE(run({}, "654321"));
    EXPECT_FALSE(outcome_.info.has_value());
    ASSERT_TRUE(peer_->WaitForSessions(1, 10s));
    EXPECT_FALSE(peer_->sessions()[0].host_record_opened);
    EXPECT_TRUE(log.contains("Invalid PairingPacketHeader.")) << log.str();
}

// Builds a string from byte values so that frames can hold zero bytes.
std::string raw(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// Each case replaces the device's first frame. Its header is a version byte, a type byte and a
// 4-byte big-endian size, so 0x40 0x01 is 16385, one more than the 16384 that the header check
// lets through.
TEST_F(PairingConnectionTest, BadDeviceFramesAreRefused) {
    struct Case {
        std::string frame;
        std::string expected_log;
    } cases[] = {
            {raw({0, 0, 0, 0, 0, 32}), "PairingPacketHeader version mismatch (us=1 them=0)"},
            {raw({2, 0, 0, 0, 0, 32}), "PairingPacketHeader version mismatch (us=1 them=2)"},
            {raw({1, 2, 0, 0, 0, 32}), "Unknown PairingPacket type=2"},
            {raw({1, 0, 0, 0, 0, 0}), "header payload not within a safe payload size (size=0)"},
            {raw({1, 0, 0, 0, 0x40, 0x01}),
             "header payload not within a safe payload size (size=16385)"},
            {raw({1, 0, 0xff, 0xff, 0xff, 0xff}),
             "header payload not within a safe payload size (size=4294967295)"},
            {raw({1, 1, 0, 0, 0, 32}) + std::string(32, 'x'),
             "Unexpected header type (expected=0 actual=1)"},
            {raw({1, 0, 0, 0, 0, 33}) + std::string(33, 'x'),
             "Unable to initialize pairing cipher [their_msg.size=33]"},
            // 16384 passes the header check and is then refused by SPAKE2.
            {raw({1, 0, 0, 0, 0x40, 0x00}) + std::string(16384, 'x'),
             "Unable to initialize pairing cipher [their_msg.size=16384]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_log);
        // outcome_ is shared across cases, so its result is cleared before each run.
        outcome_.calls = 0;
        outcome_.info.reset();
        LogCapture log;
        devsim::PairingOptions options;
        options.spake2_frame_override = c.frame;
        ASSERT_TRUE(run(options));
        EXPECT_FALSE(outcome_.info.has_value());
        EXPECT_TRUE(log.contains(c.expected_log)) << log.str();
        // Both are freed so the next case starts with a fresh connection and a fresh device.
        connection_.reset();
        peer_.reset();
    }
}

TEST_F(PairingConnectionTest, DeviceRecordOfTheWrongSizeIsRefused) {
    LogCapture log;
    devsim::PairingOptions options;
    // The device seals a 100-byte record where the host expects exactly 8192 bytes.
    options.reply_plain_size = 100;
    ASSERT_TRUE(run(options));
    EXPECT_FALSE(outcome_.info.has_value());
    EXPECT_TRUE(log.contains("Got size=100PeerInfo.size=8192")) << log.str();
}

TEST_F(PairingConnectionTest, StalledPeerFailsWithinTheReadLimit) {
    // Shortens the read limit to 300 ms so that a stall ends the exchange quickly.
    set_pairing_io_time_limit_for_testing(300ms);
    for (bool after_handshake : {false, true}) {
        SCOPED_TRACE(after_handshake ? "after handshake" : "after accept");
        outcome_.calls = 0;
        devsim::PairingOptions options;
        // The first pass stalls before the handshake and the second after it; the session's
        // handshake_done shows which point was reached.
        options.stall_after_accept = !after_handshake;
        options.stall_after_handshake = after_handshake;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(run(options));
        // Bounded by the read limit, far below the wait above.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        EXPECT_FALSE(outcome_.info.has_value());
        connection_.reset();
        ASSERT_TRUE(peer_->WaitForSessions(1, 10s));
        EXPECT_EQ(peer_->sessions()[0].handshake_done, after_handshake);
        peer_.reset();
    }
}

TEST_F(PairingConnectionTest, FreeingARunningExchangeEndsIt) {
    devsim::PairingOptions options;
    options.stall_after_handshake = true;
    peer_ = std::make_unique<devsim::PairingServer>(options);
    std::string error;
    ASSERT_TRUE(peer_->Start(&error)) << error;
    int fd = connect_to(peer_->port());
    ASSERT_GE(fd, 0);
    connection_ = make_connection("123456", host_record("k"));
    ASSERT_TRUE(pairing_connection_launch(connection_.get(), fd, Outcome::Callback, &outcome_));
    // The default read limit is long; freeing must not wait for it.
    auto start = std::chrono::steady_clock::now();
    // Freeing while the device stalls must end the exchange and deliver one failing callback
    // before reset returns.
    connection_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(outcome_.calls, 1);
    EXPECT_FALSE(outcome_.info.has_value());
}

TEST_F(PairingConnectionTest, LaunchRules) {
    // Freeing a context that was never launched must work.
    ConnectionPtr never_launched = make_connection("123456", host_record("k"));
    never_launched.reset();

    ConnectionPtr connection = make_connection("123456", host_record("k"));
    // A negative descriptor is refused.
    EXPECT_FALSE(pairing_connection_launch(connection.get(), -1, Outcome::Callback, &outcome_));

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_TRUE(pairing_connection_launch(connection.get(), fds[0], Outcome::Callback, &outcome_));
    // A context can be launched only once, so the second launch is refused.
    EXPECT_FALSE(pairing_connection_launch(connection.get(), fds[1], Outcome::Callback, &outcome_));
    // The second descriptor stayed with the caller; closing it is ours.
    EXPECT_EQ(close(fds[1]), 0);
    connection.reset();
    // Freeing ends the exchange running on fds[0] and reports it exactly once.
    EXPECT_EQ(outcome_.calls, 1);
}

}  // namespace
