// Device authentication and the TLS upgrade end to end: a real in-process
// server, raw smart-socket requests, and the simulated device asking for
// AUTH or STLS.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/nid.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <gtest/gtest.h>

#include "adb/client/adb_server.h"
#include "adb/client/auth.h"
#include "adb/crypto/android_public_key.h"
#include "adb/transport.h"
#include "adb_status_hook.h"
#include "devsim/device_simulator.h"
#include "devsim/packet.h"
#include "security_test_util.h"
#include "silent_tls_device.h"
#include "smart_socket_client.h"
#include "support/temp_home.h"

using android::base::StringPrintf;
using namespace std::chrono_literals;

namespace {

std::string Okay(const std::string& text) {
    return "OKAY" + StringPrintf("%04zx", text.size()) + text;
}

// Checks pred before looking at the clock, so pred always runs at least once; it is retried every
// 5 ms, and false comes back only once the deadline has passed with pred still false.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A failed conversion is recorded as a non-fatal test failure and does not stop the test; the
// caller still gets whatever text holds.
std::string PublicKeyText(RSA* key) {
    std::string text;
    EXPECT_TRUE(adb::crypto::AndroidPublicKeyText(&text, key));
    return text;
}


// One end of a raw device connection, for exact wire checks.
class RawDevice {
  public:
    // Binds to loopback with port 0 so the kernel picks a free port, which getsockname then reads
    // back; the backlog of 1 covers the single connection the host makes.
    bool Listen() {
        listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listener_.get(), 1) != 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return false;
        }
        port_ = ntohs(addr.sin_port);
        return true;
    }
    // The 15 s receive timeout makes Receive return false instead of blocking forever when the
    // host stops sending; the result reports whether accept4 gave a descriptor.
    bool Accept() {
        fd_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        timeval tv{15, 0};
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        return fd_.get() >= 0;
    }
    int port() const { return port_; }

    // Frames one packet the way the host expects it: the header is built from the command, both
    // arguments and the payload, and the payload follows it in a single send. MSG_NOSIGNAL turns a
    // closed peer into a failed send instead of SIGPIPE, and a short write also counts as failure.
    bool Send(uint32_t command, uint32_t arg0, uint32_t arg1, const std::string& payload) {
        uint8_t header[devsim::kHeaderSize];
        devsim::EncodeHeader(devsim::MakeHeader(command, arg0, arg1, payload, 0), header);
        std::string bytes(reinterpret_cast<char*>(header), sizeof(header));
        bytes += payload;
        return send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly one header, then exactly data_length payload bytes; a zero length skips the
    // second read and leaves payload empty.
    bool Receive(devsim::PacketHeader* header, std::string* payload) {
        uint8_t bytes[devsim::kHeaderSize];
        if (!ReadFully(bytes, sizeof(bytes))) return false;
        *header = devsim::DecodeHeader(bytes);
        payload->assign(header->data_length, '\0');
        return payload->empty() || ReadFully(payload->data(), payload->size());
    }

  private:
    // recv may return fewer bytes than asked, so it loops; a return of 0 (peer closed) or an
    // error, including the receive timeout, gives false.
    bool ReadFully(void* buffer, size_t size) {
        auto* p = static_cast<char*>(buffer);
        while (size > 0) {
            ssize_t n = recv(fd_.get(), p, size, 0);
            if (n <= 0) return false;
            p += n;
            size -= n;
        }
        return true;
    }

    android::base::unique_fd listener_;
    android::base::unique_fd fd_;
    int port_ = 0;
};

// The auth tests send 20-byte tokens made here, plus one 19-byte token to check that a wrong
// length is not signed.
std::string RandomToken(size_t size) {
    std::string token(size, '\0');
    RAND_bytes(reinterpret_cast<uint8_t*>(token.data()), token.size());
    return token;
}

// Where a connect gives up waiting for its device only after a minute, a
// failure that wakes it (rather than that wait running out) comes well within
// this bound, even on a loaded machine.
constexpr auto kLongConnectWait = 60s;
constexpr auto kPromptFailure = 15s;

// The server reports each state change as a "serial state" line appended to statuses_ in arrival
// order; status_mutex_ guards that vector between the callback and StatesOf.
class SecurityEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_adb_status_callback([this](const std::string& serial, const std::string& state) {
            std::lock_guard<std::mutex> lock(status_mutex_);
            statuses_.push_back(serial + " " + state);
        });
    }

    // The simulators are destroyed before the callback is cleared. ADB_VENDOR_KEYS is removed so
    // that a later StartServer(false) in the same process loads only the user key.
    void TearDown() override {
        devices_.clear();
        set_adb_status_callback(nullptr);
        unsetenv("ADB_VENDOR_KEYS");
    }

    // Starts the server with the user key and, when asked, one vendor key,
    // so that two keys are loaded.
    void StartServer(bool with_vendor_key) {
        // Returns void so that ASSERT_ macros can be used inside it; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test when it fails. The vendor key gets its own
        // folder and must be named in ADB_VENDOR_KEYS before the server starts, or it would not be
        // among the loaded keys.
        if (with_vendor_key) {
            vendor_key_path_ = vendor_home_.path() + "/vendor.adb_key";
            TestIdentity vendor = make_identity();
            ASSERT_TRUE(write_key_file(vendor_key_path_, vendor.pkey.get()));
            setenv("ADB_VENDOR_KEYS", vendor_key_path_.c_str(), 1);
        }
        port_ = start_test_server();
        ASSERT_GT(port_, 0);
        // The tests index keys_ by position and rely on that order being the order in which tokens
        // are signed; the size check guards those indexes.
        keys_ = adb_auth_get_private_keys();
        ASSERT_EQ(with_vendor_key ? 2u : 1u, keys_.size());
    }

    // devices_ owns each simulator until TearDown, so the returned pointer stays valid for the
    // whole test. A failed Start is only a non-fatal failure, and the pointer is still returned.
    devsim::DeviceSimulator* StartDevice(devsim::DeviceOptions options) {
        devices_.push_back(std::make_unique<devsim::DeviceSimulator>(std::move(options)));
        std::string error;
        EXPECT_TRUE(devices_.back()->Start(&error)) << error;
        return devices_.back().get();
    }

    static std::string Serial(int port) { return StringPrintf("127.0.0.1:%d", port); }

    // Uses a fresh server connection for each request and returns everything read until the server
    // closes it or timeout_ms (20 s by default) runs out. Connect and send failures are non-fatal,
    // so a broken connection shows up as a mismatched reply.
    std::string Query(const std::string& request, int timeout_ms = 20000) {
        SmartSocketClient client(port_);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(client.send_request(request));
        return client.read_to_end(timeout_ms);
    }

    // Each device is one "serial\tstate\n" line inside the OKAY framing, so an empty list is
    // exactly Okay("").
    std::string Devices() { return Query("host:devices"); }

    std::vector<std::string> StatesOf(const std::string& serial) {
        std::lock_guard<std::mutex> lock(status_mutex_);
        std::vector<std::string> states;
        for (const std::string& line : statuses_) {
            if (line.compare(0, serial.size() + 1, serial + " ") == 0) {
                states.push_back(line.substr(serial.size() + 1));
            }
        }
        return states;
    }

    // std::unique drops only adjacent repeats, so {"a","a","b","a"} becomes {"a","b","a"}; a state
    // that comes back later is kept.
    static std::vector<std::string> Distinct(std::vector<std::string> states) {
        states.erase(std::unique(states.begin(), states.end()), states.end());
        return states;
    }

    TempHome vendor_home_;  // a folder for the vendor key only
    std::string vendor_key_path_;
    int port_ = -1;
    std::deque<std::shared_ptr<RSA>> keys_;
    std::vector<std::unique_ptr<devsim::DeviceSimulator>> devices_;
    std::mutex status_mutex_;
    std::vector<std::string> statuses_;
};

// With only the user key loaded, the first token's signature must be accepted, which leaves
// exactly two auth log entries.
TEST_F(SecurityEndToEndTest, TrustedUserKeyConnects) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    devsim::DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.trusted_keys = {user_public_key_text()};
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string serial = Serial(device->port());

    EXPECT_EQ(Okay("connected to " + serial), Query("host:connect:" + serial));
    EXPECT_EQ(Okay(serial + "\tdevice\n"), Devices());
    EXPECT_EQ(std::vector<std::string>({"token-sent", "signature-accepted"}),
              device->log().Texts(devsim::log_kind::kAuth));
}

// Each loaded key signs one token, in table order: a device trusting only
// the key at a given position accepts exactly that position's signature.
TEST_F(SecurityEndToEndTest, EachTokenIsSignedWithTheNextLoadedKey) {
    ASSERT_NO_FATAL_FAILURE(StartServer(true));
    // Each position gets a new simulator with its own log. For position 1 the expected log is
    // token-sent, signature-refused, token-sent, signature-accepted.
    for (size_t position = 0; position < keys_.size(); ++position) {
        devsim::DeviceOptions options;
        options.auth = devsim::AuthPolicy::kRequireKey;
        options.trusted_keys = {PublicKeyText(keys_[position].get())};
        devsim::DeviceSimulator* device = StartDevice(options);
        std::string serial = Serial(device->port());

        EXPECT_EQ(Okay("connected to " + serial), Query("host:connect:" + serial));
        std::vector<std::string> expected;
        for (size_t i = 0; i < position; ++i) {
            expected.push_back("token-sent");
            expected.push_back("signature-refused");
        }
        expected.push_back("token-sent");
        expected.push_back("signature-accepted");
        EXPECT_EQ(expected, device->log().Texts(devsim::log_kind::kAuth)) << position;
    }
}

TEST_F(SecurityEndToEndTest, UntrustedKeysEndUnauthorizedUntilTheUserAccepts) {
    ASSERT_NO_FATAL_FAILURE(StartServer(true));
    devsim::DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.offered_key = devsim::OfferedKeyPolicy::kNever;
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string serial = Serial(device->port());

    // Not a wait for the 10 s bound: the attempt ends as soon as every key
    // was refused.
    auto start = std::chrono::steady_clock::now();
    // Both keys are refused and the third token is answered with the public key, so the connect
    // reply arrives without waiting out any timeout.
    EXPECT_EQ(Okay("failed to authenticate to " + serial), Query("host:connect:" + serial));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

    // The public key leaves right after the state changes.
    ASSERT_TRUE(device->log().WaitForEntry(devsim::log_kind::kAuth, "public-key-offered", 10s));
    // Two loaded keys give two refused signatures, and then the third token is answered with the
    // public key instead of a signature.
    EXPECT_EQ(std::vector<std::string>({"token-sent", "signature-refused", "token-sent",
                                        "signature-refused", "token-sent", "public-key-offered"}),
              device->log().Texts(devsim::log_kind::kAuth));
    EXPECT_EQ(Okay(serial + "\tunauthorized\n"), Devices());
    std::vector<std::string> states = Distinct(StatesOf(serial));
    // std::find returns the first occurrence, so the order check only requires that authorizing
    // was first reported before unauthorized was.
    auto authorizing = std::find(states.begin(), states.end(), "authorizing");
    auto unauthorized = std::find(states.begin(), states.end(), "unauthorized");
    EXPECT_NE(states.end(), authorizing);
    EXPECT_NE(states.end(), unauthorized);
    EXPECT_LT(authorizing, unauthorized);

    // The offered key is the user's: the device's user allows it.
    EXPECT_EQ(1, device->AcceptPendingKeys());
    EXPECT_TRUE(WaitUntil([&] { return Devices() == Okay(serial + "\tdevice\n"); }));
    EXPECT_TRUE(WaitUntil([&] { return StatesOf(serial).back() == "device"; }));

    // The device now trusts the offered key: a new connection is accepted
    // on a signature, so the offered text matches a loaded private key.
    EXPECT_EQ(0u, Query("host:disconnect:" + serial).find("OKAY"));
    EXPECT_TRUE(WaitUntil([&] { return Devices() == Okay(""); }));
    EXPECT_EQ(Okay("connected to " + serial), Query("host:connect:" + serial));
    // The first connection logged only refusals, so a signature-accepted entry can only come from
    // this reconnect.
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kAuth, "signature-accepted"));
}

// On the wire: one signature per loaded key (each verifying with that key
// over the raw token as SHA-1 digest), then the public key with its zero
// byte, once more the public key, then the first key again.
TEST_F(SecurityEndToEndTest, AuthAnswersOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(StartServer(true));
    RawDevice device;
    ASSERT_TRUE(device.Listen());
    std::string serial = Serial(device.port());
    SmartSocketClient connecting(port_);
    ASSERT_TRUE(connecting.send_request("host:connect:" + serial));
    ASSERT_TRUE(device.Accept());

    devsim::PacketHeader header;
    std::string payload;
    // The host's first packet on a new connection must be its CNXN, before any token arrives.
    ASSERT_TRUE(device.Receive(&header, &payload));
    ASSERT_EQ(devsim::kCommandCnxn, header.command);

    enum Expect { kFirstKey, kSecondKey, kPublicKey };
    // Sends one token and checks the single reply. A public key reply is the user key text
    // followed by one NUL byte. A signature is 256 bytes, the size of a 2048-bit RSA signature,
    // and must verify with RSA_verify using the 20-byte token as the SHA-1 digest.
    auto answer_to = [&](const std::string& token, Expect expect) {
        ASSERT_TRUE(device.Send(devsim::kCommandAuth, devsim::kAuthToken, 0, token));
        ASSERT_TRUE(device.Receive(&header, &payload));
        EXPECT_EQ(devsim::kCommandAuth, header.command);
        EXPECT_EQ(0u, header.arg1);
        EXPECT_EQ(payload.size(), header.data_length);
        if (expect == kPublicKey) {
            EXPECT_EQ(devsim::kAuthPublicKey, header.arg0);
            EXPECT_EQ(user_public_key_text() + std::string(1, '\0'), payload);
            return;
        }
        EXPECT_EQ(devsim::kAuthSignature, header.arg0);
        EXPECT_EQ(256u, payload.size());
        RSA* key = keys_[expect == kFirstKey ? 0 : 1].get();
        EXPECT_EQ(1, RSA_verify(NID_sha1, reinterpret_cast<const uint8_t*>(token.data()),
                                token.size(), reinterpret_cast<const uint8_t*>(payload.data()),
                                payload.size(), key));
    };
    // The first three tokens walk through the key table: key 0 signs, key 1 signs, and then the
    // public key is offered.
    answer_to(RandomToken(20), kFirstKey);
    answer_to(RandomToken(20), kSecondKey);
    answer_to(RandomToken(20), kPublicKey);
    // The host answers the connect request only after it has offered its public key, so this read
    // ends as soon as the third answer has been checked.
    EXPECT_EQ(Okay("failed to authenticate to " + serial), connecting.read_to_end(15000));
    EXPECT_EQ(Okay(serial + "\tunauthorized\n"), Devices());
    // After the failure the cycle continues on the same connection: the public key is offered once
    // more, and then signing starts over with key 0.
    answer_to(RandomToken(20), kPublicKey);
    answer_to(RandomToken(20), kFirstKey);

    // A token of 19 bytes is not answered (it still uses up the second
    // key): the next answer is the public key.
    ASSERT_TRUE(device.Send(devsim::kCommandAuth, devsim::kAuthToken, 0, RandomToken(19)));
    answer_to(RandomToken(20), kPublicKey);

    // The device's user accepts: its banner puts the transport online.
    ASSERT_TRUE(device.Send(devsim::kCommandCnxn, devsim::kProtocolVersion, devsim::kMaxPacketPayload,
                            "device::ro.product.name=p;ro.product.model=m;ro.product.device=d;"));
    EXPECT_TRUE(WaitUntil([&] { return Devices() == Okay(serial + "\tdevice\n"); }));
}

TEST_F(SecurityEndToEndTest, TlsDeviceGetsTheCertificateOfTheKeyItHints) {
    ASSERT_NO_FATAL_FAILURE(StartServer(true));
    // Trusting only the second key: the first (the default) would be refused.
    devsim::DeviceOptions options;
    options.tls = true;
    options.trusted_keys = {PublicKeyText(keys_[1].get())};
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string serial = Serial(device->port());

    EXPECT_EQ(Okay("connected to " + serial), Query("host:connect:" + serial));
    EXPECT_EQ(Okay(serial + "\tdevice\n"), Devices());
    // A handshake-ok entry alone would not show that the hinted certificate was accepted, so both
    // entries are checked, and the error log must be empty.
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kTls, "client-certificate-accepted"));
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kTls, "handshake-ok"));
    EXPECT_TRUE(device->log().Texts(devsim::log_kind::kError).empty());

    // The stream works inside TLS.
    SmartSocketClient client(port_);
    // host:transport binds this client connection to the device, so the shell request that follows
    // travels through the TLS stream; opening the shell gets 15 s.
    ASSERT_TRUE(client.send_request("host:transport:" + serial));
    ASSERT_EQ("OKAY", client.read_exactly(4));
    ASSERT_TRUE(client.send_request("shell:echo inside tls"));
    ASSERT_EQ("OKAY", client.read_exactly(4, 15000));
    EXPECT_EQ("inside tls\n", client.read_to_end());
}

TEST_F(SecurityEndToEndTest, TlsDeviceRefusingTheCertificateFailsPromptly) {
    // The connect wait is raised to a minute before the server starts, so a reply within
    // kPromptFailure shows that the handshake failure ended the wait.
    set_transport_connect_wait_for_testing(kLongConnectWait);
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    devsim::DeviceOptions options;
    options.tls = true;  // trusts no key
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string serial = Serial(device->port());

    // The capture is created before the query so that it records the host's "Kicking transport"
    // line.
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Okay("failed to connect to " + serial), Query("host:connect:" + serial));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptFailure);
    EXPECT_TRUE(log.contains("Handshake failed. Kicking transport"));
    // The device notes its refusal after its side of the handshake ends,
    // which may come after the host has given up.
    EXPECT_TRUE(device->log().WaitForEntry(devsim::log_kind::kTls, "client-certificate-refused",
                                           20s));
}

TEST_F(SecurityEndToEndTest, TlsWithNoLoadedKeyKicksInsteadOfHanging) {
    set_transport_connect_wait_for_testing(kLongConnectWait);
    // A corrupt user key: the server starts with no key at all.
    TempHome home;
    ASSERT_EQ(0, mkdir((home.path() + "/.android").c_str(), 0750));
    ASSERT_TRUE(android::base::WriteStringToFile("corrupt", home.path() + "/.android/adbkey"));
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    port_ = pick_free_tcp_port();
    ASSERT_EQ(0, launch_server(StringPrintf("tcp:%d", port_)));
    // The corrupt file must leave no private key loaded, which is checked before any device
    // exists.
    ASSERT_TRUE(adb_auth_get_private_keys().empty());

    devsim::DeviceOptions options;
    options.tls = true;
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string serial = Serial(device->port());

    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Okay("failed to connect to " + serial), Query("host:connect:" + serial));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptFailure);
    EXPECT_TRUE(log.contains("Handshake failed. Kicking transport"));
}

TEST_F(SecurityEndToEndTest, SilentDeviceAfterTlsDoesNotFreezeDisconnect) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    SilentTlsDevice device;
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::string serial = Serial(device.port());

    SmartSocketClient connecting(port_);
    ASSERT_TRUE(connecting.send_request("host:connect:" + serial));
    // Disconnect is sent only after the device finishes the handshake, so the host is waiting for
    // a banner that never comes.
    ASSERT_TRUE(WaitUntil([&] { return device.handshake_done(); }));

    // The host now waits for the device's first bytes inside TLS.
    auto start = std::chrono::steady_clock::now();
    // The 5 s query timeout and the 5 s elapsed check both fail the test if disconnect blocks
    // behind that wait.
    std::string reply = Query("host:disconnect:" + serial, 5000);
    EXPECT_EQ(0u, reply.find("OKAY")) << reply;
    EXPECT_TRUE(WaitUntil([&] { return Devices() == Okay(""); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(WaitUntil([&] { return device.host_closed(); }, 5s));
    // The connect request started earlier also ends, with a failure reply, once the transport is
    // gone.
    EXPECT_EQ(Okay("failed to connect to " + serial), connecting.read_to_end(15000));
}

TEST_F(SecurityEndToEndTest, FullDuplexTransferOverTls) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    devsim::DeviceOptions options;
    options.tls = true;
    options.trusted_keys = {user_public_key_text()};
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string serial = Serial(device->port());
    ASSERT_EQ(Okay("connected to " + serial), Query("host:connect:" + serial));

    SmartSocketClient client(port_);
    ASSERT_TRUE(client.send_request("host:transport:" + serial));
    ASSERT_EQ("OKAY", client.read_exactly(4));
    ASSERT_TRUE(client.send_request("exec:cat"));
    ASSERT_EQ("OKAY", client.read_exactly(4, 15000));

    // 8 MiB is echoed back by cat in 64 KiB writes. The writer runs on its own thread while this
    // thread reads, so the echo drains as data goes out; writing everything first could fill the
    // buffers on the way back.
    constexpr size_t kTotal = 8u << 20;
    constexpr size_t kChunk = 64u << 10;
    auto byte_at = [](size_t i) { return static_cast<char>((i * 131 + (i >> 12)) & 0xff); };
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::string chunk(kChunk, '\0');
        for (size_t offset = 0; offset < kTotal; offset += kChunk) {
            for (size_t i = 0; i < kChunk; ++i) chunk[i] = byte_at(offset + i);
            size_t done = 0;
            while (done < chunk.size()) {
                // Writes straight to the client descriptor; a failed send ends the thread with
                // written still false.
                ssize_t n = send(client.fd(), chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += n;
            }
        }
        written = true;
    });
    size_t received = 0;
    bool intact = true;
    while (received < kTotal) {
        // Reads at most 1 MiB at a time with a 15 s limit; an empty piece means timeout or close
        // and stops the loop, and any shortfall then shows up in received.
        std::string piece = client.read_exactly(std::min<size_t>(1 << 20, kTotal - received), 15000);
        if (piece.empty()) break;
        // Once a mismatch is found, intact stays false and the loop stops comparing, but received
        // keeps counting so the length check still reports.
        for (size_t i = 0; i < piece.size() && intact; ++i) {
            if (piece[i] != byte_at(received + i)) intact = false;
        }
        received += piece.size();
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(kTotal, received);
    EXPECT_TRUE(intact);
    EXPECT_TRUE(device->log().Texts(devsim::log_kind::kError).empty());
}

}  // namespace
