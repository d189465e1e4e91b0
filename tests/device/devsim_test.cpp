// The simulated device against a raw client with its own packet code.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "devsim/device_simulator.h"
#include "raw_client.h"
#include "test_keys.h"

// Declared here so Spawn can pass the test process's own environment to the simulator program
// through posix_spawn.
extern char** environ;

namespace devsim {

// Maps each policy to the text used in parameterized test names. The trailing "?" covers a value
// outside the three enumerators, so the function never ends without a return.
static const char* PolicyName(OfferedKeyPolicy policy) {
    switch (policy) {
        case OfferedKeyPolicy::kNever: return "Never";
        case OfferedKeyPolicy::kAtOnce: return "AtOnce";
        case OfferedKeyPolicy::kAfterDelay: return "AfterDelay";
    }
    return "?";
}

// Readable parameter values in test names.
static void PrintTo(OfferedKeyPolicy policy, std::ostream* os) {
    *os << PolicyName(policy);
}

}  // namespace devsim

namespace {

using namespace devsim_test;
using namespace std::chrono_literals;
using devsim::DeviceOptions;
using devsim::DeviceSimulator;
namespace log_kind = devsim::log_kind;

// Upper bound for every wait on the device log. A wait that succeeds returns as soon as its entry
// appears, so the full 10 s is only spent when a test is failing.
constexpr auto kWait = 10s;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in void functions.
// On a failed start the device is still returned, and the calling test then fails later, at
// connect.
std::unique_ptr<DeviceSimulator> StartDevice(DeviceOptions options) {
    auto device = std::make_unique<DeviceSimulator>(std::move(options));
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
}

// The test's own shell-protocol coding.
std::string ShellPacket(uint8_t id, const std::string& data) {
    // Frames one shell-protocol packet: an id byte, the data length as four little-endian bytes,
    // then the data. For example, ShellPacket(1, "hi\n") gives bytes 01 03 00 00 00 followed by
    // "hi\n", 8 bytes in all.
    std::string packet(1, static_cast<char>(id));
    for (int i = 0; i < 4; ++i) packet += static_cast<char>((data.size() >> (8 * i)) & 0xff);
    return packet + data;
}

TEST(DevsimBanner, AnswersTheHostsConnectWithItsOwnBanner) {
    DeviceOptions options;
    options.product = "p";
    options.model = "m";
    options.device = "d";
    options.features = {"shell_v2", "cmd", "stat_v2"};
    options.max_payload = 0x40000;
    auto device = StartDevice(options);

    RawClient client;
    ASSERT_TRUE(client.Connect(device->port()));
    // Before it sees the device's CNXN, the host always sends a checksum, hence true. The 24
    // header bytes plus the 234-byte host banner give the size checked on the next line.
    std::string cnxn = EncodePacket(kCnxn, 0x01000001, 0x100000, kHostBanner, true);
    ASSERT_EQ(cnxn.size(), 24u + 234u);
    // Pins the exact header bytes, so the test's own encoder is checked against fixed values and
    // not only against the simulator's decoder.
    ASSERT_EQ(cnxn.substr(0, 24), std::string("\x43\x4E\x58\x4E\x01\x00\x00\x01\x00\x00\x10\x00"
                                              "\xEA\x00\x00\x00\x44\x5B\x00\x00\xBC\xB1\xA7\xB1",
                                              24));
    ASSERT_TRUE(client.SendBytes(cnxn));

    RawPacket reply;
    ASSERT_TRUE(client.Receive(&reply));
    EXPECT_EQ(reply.command, kCnxn);
    EXPECT_EQ(reply.arg0, 0x01000001u);
    // The device answers with its own max_payload (0x40000), not the 0x100000 the host offered.
    EXPECT_EQ(reply.arg1, 0x40000u);
    EXPECT_EQ(reply.payload,
              "device::ro.product.name=p;ro.product.model=m;ro.product.device=d;"
              "features=shell_v2,cmd,stat_v2");
    // The checksum is zero because the device runs its default version, which skips checksums; the
    // old-version test below covers the other case.
    EXPECT_EQ(reply.checksum, 0u);
    // The magic field is the bitwise complement of the command; the BadMagic case breaks exactly
    // this rule.
    EXPECT_EQ(reply.magic, ~kCnxn);

    // There is exactly one packet entry, the host's CNXN, even though the device has already
    // replied. Packets the device sends are therefore not logged under this kind.
    auto packets = device->log().EntriesOfKind(log_kind::kPacket);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.command, kCnxn);
    EXPECT_EQ(packets[0].header.arg0, 0x01000001u);
    EXPECT_EQ(packets[0].header.arg1, 0x100000u);
    EXPECT_EQ(packets[0].header.data_length, 234u);
    EXPECT_EQ(packets[0].header.data_checksum, 0x5b44u);
    // Fixes the log line format field by field. The length 234 and the sum 0x5b44 belong to the
    // host banner that was sent.
    EXPECT_EQ(packets[0].ToLine(),
              "seq=2 conn=1 kind=packet cmd=CNXN arg0=0x1000001 arg1=0x100000 len=234 "
              "sum=0x5b44 magic=0xb1a7b1bc text=CNXN");
    EXPECT_TRUE(device->log().Contains(log_kind::kBanner, kHostBanner));
    // Waits instead of checking at once, since the online entry may be logged after the reply has
    // already reached the client.
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kOnline, "", kWait));
}

TEST(DevsimBanner, OldVersionKeepsChecksumsOnBothSides) {
    DeviceOptions options;
    // Under version 0x01000000 the device fills in the checksum as the plain byte sum of the
    // payload, which the loop below recomputes.
    options.version = 0x01000000;
    auto device = StartDevice(options);
    RawClient client;
    RawPacket cnxn;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port(), &cnxn));
    EXPECT_EQ(cnxn.arg0, 0x01000000u);
    uint32_t sum = 0;
    for (unsigned char c : cnxn.payload) sum += c;
    EXPECT_EQ(cnxn.checksum, sum);

    // "shell:echo x" is 12 characters; the terminating NUL makes 13. The last argument adds a
    // checksum, which this version requires of the host.
    ASSERT_TRUE(client.Send(kOpen, 1, 0, std::string("shell:echo x\0", 13), true));
    RawPacket okay;
    ASSERT_TRUE(client.Receive(&okay));
    EXPECT_EQ(okay.command, kOkay);
}

// One malformed-packet case: the device settings, the raw bytes sent after the handshake, and the
// error text the device must log.
struct HeaderCase {
    const char* name;
    uint32_t device_version;
    uint32_t device_max_payload;
    std::string packet;  // sent after the handshake
    const char* error;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class DevsimHeaderChecks : public testing::TestWithParam<HeaderCase> {};

// Each case must make the device drop the connection and log its reason. WaitForClose sees the
// drop from the client side, and the log wait confirms which rule fired.
TEST_P(DevsimHeaderChecks, EndsTheConnectionOnABadHeader) {
    const HeaderCase& c = GetParam();
    DeviceOptions options;
    options.version = c.device_version;
    options.max_payload = c.device_max_payload;
    auto device = StartDevice(options);
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    ASSERT_TRUE(client.SendBytes(c.packet));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kError, c.error, kWait));
}

// Flips the lowest bit of byte 20, the start of the magic field in the 24-byte header. After that,
// the magic no longer equals the complement of the command.
std::string WithBadMagic() {
    std::string bytes = EncodePacket(kOpen, 1, 0, std::string("shell:\0", 7), false);
    bytes[20] ^= 1;
    return bytes;
}

// 195 is the byte sum of "ab" (97 + 98); the old version demands it and the new one demands 0. The
// last case sends 0x1001 = 4097 bytes against a maximum of 0x1000 = 4096.
INSTANTIATE_TEST_SUITE_P(
        Cases, DevsimHeaderChecks,
        testing::Values(
                HeaderCase{"BadMagic", 0x01000001, 0x100000, WithBadMagic(), "bad magic"},
                HeaderCase{"ChecksumMissingUnderOldVersion", 0x01000000, 0x100000,
                           EncodePacket(kOpen, 1, 0, "ab", false), "checksum 0 where 195 was due"},
                HeaderCase{"ChecksumSentUnderNewVersion", 0x01000001, 0x100000,
                           EncodePacket(kOpen, 1, 0, "ab", true), "checksum 195 where 0 was due"},
                HeaderCase{"PayloadAboveMaximum", 0x01000001, 0x1000,
                           EncodePacket(kWrte, 1, 1, std::string(0x1001, 'x'), false),
                           "payload of 4097 bytes above the maximum 4096"}),
        [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The v2 shell answers with a stdout packet (id 1) holding "hi\n", then an exit packet (id 3)
// whose single byte is the exit code 3. The stream then closes, and no stderr packet appears.
TEST(DevsimShell, ShellProtocolRoundTripEndsWithTheExitCode) {
    auto device = StartDevice({});
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    uint32_t id = client.Open(1, "shell,v2,TERM=xterm,raw:echo hi; exit 3");
    ASSERT_NE(id, 0u);
    std::string out;
    ASSERT_TRUE(client.ReadUntilClose(1, id, &out));
    EXPECT_EQ(out, ShellPacket(1, "hi\n") + ShellPacket(3, "\x03"));
    // The open entry records the full service string; the shell entry records only the command
    // after the colon.
    EXPECT_TRUE(device->log().Contains(log_kind::kOpen, "shell,v2,TERM=xterm,raw:echo hi; exit 3"));
    EXPECT_TRUE(device->log().Contains(log_kind::kShell, "echo hi; exit 3"));
}

TEST(DevsimShell, ShellProtocolFeedsStandardInputToCat) {
    auto device = StartDevice({});
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    uint32_t id = client.Open(1, "shell,v2,raw:cat");
    ASSERT_NE(id, 0u);
    // Id 5 carries the window size as the NUL-terminated text "24x80,0x0", 10 bytes, which the
    // device logs as its window-size entry.
    ASSERT_TRUE(client.Write(1, id, ShellPacket(5, std::string("24x80,0x0\0", 10))));
    // Stdin data (id 0) and an empty close-stdin packet (id 4) go out in one write. cat only ends
    // once its input closes, so the id 4 packet is what lets the stream finish.
    ASSERT_TRUE(client.Write(1, id, ShellPacket(0, "abc") + ShellPacket(4, "")));
    std::string out;
    ASSERT_TRUE(client.ReadUntilClose(1, id, &out));
    // An exit code of 0 arrives as a single NUL byte.
    EXPECT_EQ(out, ShellPacket(1, "abc") + ShellPacket(3, std::string(1, '\0')));
    EXPECT_TRUE(device->log().Contains(log_kind::kWindowSize, "24x80,0x0"));
    EXPECT_TRUE(device->log().Contains(log_kind::kStdinClosed, ""));
}

struct StreamCase {
    const char* name;
    const char* service;  // "" expects a refusal
    const char* output;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class DevsimRawStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(DevsimRawStreams, AnswersWithTheScriptedOutput) {
    DeviceOptions options;
    // One scripted command; the Table case expects its text back verbatim.
    options.shell_commands = {{"pm path com.x", "package:/data/x.apk\n", "", 0}};
    auto device = StartDevice(options);
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    const StreamCase& c = GetParam();
    // An empty expected output selects the refusal path. Here the OPEN is sent directly, so the
    // raw CLSE reply can be inspected.
    if (*c.output == '\0') {
        RawPacket refusal;
        ASSERT_TRUE(client.Send(kOpen, 5, 0, c.service + std::string(1, '\0')));
        ASSERT_TRUE(client.Receive(&refusal));
        // A refusal is CLSE with arg0 0, because the device allocated no stream id, and arg1
        // repeating the host's id 5.
        EXPECT_EQ(refusal.command, kClse);
        EXPECT_EQ(refusal.arg0, 0u);
        EXPECT_EQ(refusal.arg1, 5u);
        EXPECT_TRUE(device->log().Contains(log_kind::kRefused, c.service));
        return;
    }
    uint32_t id = client.Open(5, c.service);
    ASSERT_NE(id, 0u);
    std::string out;
    ASSERT_TRUE(client.ReadUntilClose(5, id, &out));
    EXPECT_EQ(out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, DevsimRawStreams,
        testing::Values(StreamCase{"RawShell", "shell:echo raw", "raw\n"},
                        StreamCase{"RawShellMergesStderr", "shell:echo out; cat /x",
                                   "out\ncat: /x: No such file or directory\n"},
                        StreamCase{"Getprop", "shell:getprop ro.product.model", "Devsim\n"},
                        StreamCase{"Table", "shell:pm path com.x", "package:/data/x.apk\n"},
                        StreamCase{"NotFound", "shell:frob", "sh: frob: not found\n"},
                        StreamCase{"ExecDropsStderr", "exec:echo a; cat /x", "a\n"},
                        StreamCase{"UnknownServiceRefused", "frobnicate:", ""}),
        [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(DevsimAuth, RefusesAWrongSignatureAndAcceptsATrustedOne) {
    TestKey trusted, stranger;
    DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.trusted_keys = {trusted.public_key_text()};
    auto device = StartDevice(options);

    RawClient client;
    ASSERT_TRUE(client.Connect(device->port()));
    ASSERT_TRUE(client.SendHostConnect());
    RawPacket token;
    ASSERT_TRUE(client.Receive(&token));
    ASSERT_EQ(token.command, kAuth);
    // An AUTH with arg0 1 carries a token for the host to sign; this token is 20 bytes.
    EXPECT_EQ(token.arg0, 1u);
    EXPECT_EQ(token.arg1, 0u);
    ASSERT_EQ(token.payload.size(), 20u);

    // Until the device's CNXN the host still sends checksums.
    ASSERT_TRUE(client.Send(kAuth, 2, 0, stranger.Sign(token.payload), true));
    // A wrong signature does not end the connection. The device sends a fresh token, and the next
    // signature must be made over this new payload.
    RawPacket second;
    ASSERT_TRUE(client.Receive(&second));
    ASSERT_EQ(second.command, kAuth);
    EXPECT_EQ(second.arg0, 1u);
    EXPECT_NE(second.payload, token.payload);

    ASSERT_TRUE(client.Send(kAuth, 2, 0, trusted.Sign(second.payload), true));
    RawPacket cnxn;
    ASSERT_TRUE(client.Receive(&cnxn));
    EXPECT_EQ(cnxn.command, kCnxn);
    // The auth log keeps every step in order. An extra refused attempt would show up as two more
    // entries here.
    EXPECT_EQ(device->log().Texts(log_kind::kAuth),
              (std::vector<std::string>{"token-sent", "signature-refused", "token-sent",
                                        "signature-accepted"}));
}

class DevsimOfferedKey : public testing::TestWithParam<devsim::OfferedKeyPolicy> {};

TEST_P(DevsimOfferedKey, AcceptsTheOfferedKeyAndRemembersIt) {
    TestKey key;
    DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.offered_key = GetParam();
    // The 20 ms delay only matters for kAfterDelay. With kNever the device waits for
    // AcceptPendingKeys instead.
    options.offered_key_delay = 20ms;
    auto device = StartDevice(options);

    RawClient client;
    ASSERT_TRUE(client.Connect(device->port()));
    ASSERT_TRUE(client.SendHostConnect());
    RawPacket token;
    ASSERT_TRUE(client.Receive(&token));
    // An AUTH of type 3 offers the public key as NUL-terminated text, in place of a signature.
    ASSERT_TRUE(client.Send(kAuth, 3, 0, key.public_key_text() + std::string(1, '\0'), true));
    // With kNever the key stays pending. The test waits until the offer is logged, since an
    // earlier AcceptPendingKeys could find nothing and return 0.
    if (GetParam() == devsim::OfferedKeyPolicy::kNever) {
        ASSERT_TRUE(device->log().WaitForEntry(log_kind::kAuth, "public-key-offered", kWait));
        EXPECT_EQ(device->AcceptPendingKeys(), 1);  // the user taps "allow"
    }
    RawPacket cnxn;
    ASSERT_TRUE(client.Receive(&cnxn));
    EXPECT_EQ(cnxn.command, kCnxn);
    EXPECT_TRUE(device->log().Contains(log_kind::kAuth, "public-key-accepted"));

    // A later connection signs with the same key and is let in.
    RawClient again;
    // A fresh connection signs its new token with the same key. Its acceptance shows that the
    // device kept the key after the first connection.
    ASSERT_TRUE(again.Connect(device->port()));
    ASSERT_TRUE(again.SendHostConnect());
    ASSERT_TRUE(again.Receive(&token));
    ASSERT_TRUE(again.Send(kAuth, 2, 0, key.Sign(token.payload), true));
    ASSERT_TRUE(again.Receive(&cnxn));
    EXPECT_EQ(cnxn.command, kCnxn);
}

INSTANTIATE_TEST_SUITE_P(Policies, DevsimOfferedKey,
                         testing::Values(devsim::OfferedKeyPolicy::kAtOnce,
                                         devsim::OfferedKeyPolicy::kAfterDelay,
                                         devsim::OfferedKeyPolicy::kNever),
                         [](const testing::TestParamInfo<devsim::OfferedKeyPolicy>& info) {
                             return std::string(devsim::PolicyName(info.param));
                         });

TEST(DevsimAuth, RefusesAnOfferedKeyWithAWrongRecordField) {
    TestKey key;
    DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.offered_key = devsim::OfferedKeyPolicy::kAtOnce;
    auto device = StartDevice(options);
    // The record is encoded here so one bit can be flipped before Base64. " x@y" is appended as
    // trailing text after the encoded key.
    std::string record = key.public_key_record();
    record[264] ^= 1;  // rr

    RawClient client;
    ASSERT_TRUE(client.Connect(device->port()));
    ASSERT_TRUE(client.SendHostConnect());
    RawPacket token;
    ASSERT_TRUE(client.Receive(&token));
    ASSERT_TRUE(client.Send(kAuth, 3, 0, Base64(record) + " x@y" + std::string(1, '\0'), true));
    EXPECT_TRUE(device->log().WaitForEntry(
            log_kind::kAuth, "public-key-invalid: rr does not match the modulus", kWait));
    // A key rejected as invalid never becomes pending, so there is nothing to accept.
    EXPECT_EQ(device->AcceptPendingKeys(), 0);
}

TEST(DevsimTls, HandshakeWithATrustedClientCertificateThenAdbInsideTls) {
    TestKey key;
    DeviceOptions options;
    options.tls = true;
    options.trusted_keys = {key.public_key_text()};
    auto device = StartDevice(options);

    RawClient client;
    ASSERT_TRUE(client.Connect(device->port()));
    ASSERT_TRUE(client.SendHostConnect());
    RawPacket stls;
    ASSERT_TRUE(client.Receive(&stls));
    // With tls set, STLS arrives in place of CNXN. The client must echo STLS before it starts the
    // TLS handshake.
    EXPECT_EQ(stls.command, kStls);
    EXPECT_EQ(stls.arg0, 0x01000000u);
    EXPECT_EQ(stls.arg1, 0u);
    EXPECT_EQ(stls.length, 0u);
    ASSERT_TRUE(client.Send(kStls, 0x01000000, 0, "", true));

    std::vector<std::string> hints;
    std::string error;
    ASSERT_TRUE(client.StartTls(key.key(), key.certificate(), &hints, &error)) << error;
    // The device advertises one name built from the trusted key's fingerprint; hints collects what
    // the client saw.
    EXPECT_EQ(hints, std::vector<std::string>{"O=AdbKey-0,CN=" + key.fingerprint_hex()});

    // The device speaks first inside TLS: its CNXN.
    RawPacket cnxn;
    ASSERT_TRUE(client.Receive(&cnxn));
    EXPECT_EQ(cnxn.command, kCnxn);
    uint32_t id = client.Open(1, "shell,v2,raw:echo tls");
    ASSERT_NE(id, 0u);
    std::string out;
    ASSERT_TRUE(client.ReadUntilClose(1, id, &out));
    // After the TLS handshake, the same shell framing runs inside TLS, and the exit code 0 arrives
    // as one NUL byte.
    EXPECT_EQ(out, ShellPacket(1, "tls\n") + ShellPacket(3, std::string(1, '\0')));
    EXPECT_EQ(device->log().Texts(log_kind::kTls),
              (std::vector<std::string>{"client-certificate-accepted", "handshake-ok"}));
}

TEST(DevsimTls, RefusesAClientCertificateOfAnUntrustedKey) {
    TestKey trusted, stranger;
    DeviceOptions options;
    options.tls = true;
    options.trusted_keys = {trusted.public_key_text()};
    auto device = StartDevice(options);

    RawClient client;
    ASSERT_TRUE(client.Connect(device->port()));
    ASSERT_TRUE(client.SendHostConnect());
    RawPacket packet;
    ASSERT_TRUE(client.Receive(&packet));
    ASSERT_TRUE(client.Send(kStls, 0x01000000, 0, "", true));
    std::string error;
    // A TLS 1.3 client finishes before the server judges its certificate; the
    // refusal arrives as an alert in place of the device's CNXN.
    if (client.StartTls(stranger.key(), stranger.certificate(), nullptr, &error)) {
        // When StartTls reports success, the refusal shows up as a failed Receive. When StartTls
        // fails, the log checks below still apply.
        EXPECT_FALSE(client.Receive(&packet));
    }
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kTls, "client-certificate-refused", kWait));
    // A refused certificate must never let the device go online.
    EXPECT_FALSE(device->log().Contains(log_kind::kOnline, ""));
}

// Opens a service, collects everything up to the close, and returns it. "<failed>" marks a failed
// open or read, so a comparison fails with a readable value.
std::string ReadService(RawClient& client, uint32_t host_id, const std::string& service) {
    uint32_t id = client.Open(host_id, service);
    std::string out;
    if (id == 0 || !client.ReadUntilClose(host_id, id, &out)) return "<failed>";
    return out;
}

TEST(DevsimReverse, TunnelCarriesAStreamTheDeviceOpens) {
    auto device = StartDevice({});
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    // A successful reverse request answers with just "OKAY" and then closes the stream.
    EXPECT_EQ(ReadService(client, 1, "reverse:forward:localabstract:vistle_1;tcp:27183"), "OKAY");
    ASSERT_EQ(device->ReverseTunnels().size(), 1u);
    EXPECT_EQ(device->ReverseTunnels()[0].host_spec, "tcp:27183");
    // list-forward answers with a 4-hex-digit length, then the listing. Here 0x2b = 43 bytes for
    // "(reverse) localabstract:vistle_1 tcp:27183\n".
    EXPECT_EQ(ReadService(client, 2, "reverse:list-forward"),
              "002b(reverse) localabstract:vistle_1 tcp:27183\n");
    // Asking for norebind on an existing listener fails with "FAIL", the length 0x1d = 29, and
    // then the 29-byte message.
    EXPECT_EQ(ReadService(client, 3, "reverse:forward:norebind:localabstract:vistle_1;tcp:1"),
              "FAIL001dcannot rebind existing socket");

    std::shared_ptr<devsim::DeviceStream> stream;
    std::string error;
    // OpenReverseStream blocks until the host answers the OPEN it sends. It therefore runs on a
    // thread while the main thread plays the host.
    std::thread opener(
            [&] { stream = device->OpenReverseStream("localabstract:vistle_1", &error); });
    RawPacket open;
    ASSERT_TRUE(client.Receive(&open));
    EXPECT_EQ(open.command, kOpen);
    EXPECT_NE(open.arg0, 0u);
    EXPECT_EQ(open.arg1, 0u);
    // The device asks the host to open the tunnel's host_spec, NUL-terminated.
    EXPECT_EQ(open.payload, std::string("tcp:27183\0", 10));
    // 7 is the host's local id for this stream; sending OKAY(7, device id) completes the open and
    // unblocks the opener thread.
    ASSERT_TRUE(client.Send(kOkay, 7, open.arg0));
    opener.join();
    ASSERT_TRUE(stream) << error;

    ASSERT_TRUE(stream->Write("ping"));
    RawPacket data;
    ASSERT_TRUE(client.Receive(&data));
    EXPECT_EQ(data.command, kWrte);
    EXPECT_EQ(data.arg0, open.arg0);
    EXPECT_EQ(data.arg1, 7u);
    EXPECT_EQ(data.payload, "ping");
    // Acknowledges the device's WRTE, mirroring the OKAY the device sends for the host's WRTE
    // below.
    ASSERT_TRUE(client.Send(kOkay, 7, open.arg0));

    ASSERT_TRUE(client.Send(kWrte, 7, open.arg0, "pong"));
    std::string received;
    ASSERT_TRUE(stream->Read(&received));
    EXPECT_EQ(received, "pong");
    RawPacket okay;
    ASSERT_TRUE(client.Receive(&okay));
    EXPECT_EQ(okay.command, kOkay);
    EXPECT_EQ(okay.arg0, open.arg0);
    EXPECT_EQ(okay.arg1, 7u);

    ASSERT_TRUE(client.Send(kClse, 7, open.arg0));
    // After the host's CLSE, Read fails and closed_by_host records which side closed the stream.
    EXPECT_FALSE(stream->Read(&received));
    EXPECT_TRUE(stream->closed_by_host());

    // The host may refuse: CLSE(0, device id).
    std::thread refused([&] {
        EXPECT_FALSE(device->OpenReverseStream("localabstract:vistle_1", &error));
    });
    ASSERT_TRUE(client.Receive(&open));
    // A CLSE with arg0 0 tells the device that no host stream was made, so OpenReverseStream
    // returns empty.
    ASSERT_TRUE(client.Send(kClse, 0, open.arg0));
    refused.join();
    EXPECT_TRUE(device->log().Contains(log_kind::kOpenToHost, "tcp:27183 refused"));

    EXPECT_EQ(ReadService(client, 4, "reverse:killforward:localabstract:vistle_1"), "OKAY");
    EXPECT_TRUE(device->ReverseTunnels().empty());
    // Removing a listener that no longer exists fails, with 0x2b = 43 bytes of message.
    EXPECT_EQ(ReadService(client, 5, "reverse:killforward:localabstract:vistle_1"),
              "FAIL002blistener 'localabstract:vistle_1' not found");
    // Each reverse request is logged without its "reverse:" prefix, and failed requests are logged
    // too.
    EXPECT_EQ(device->log().Texts(log_kind::kReverse),
              (std::vector<std::string>{"forward:localabstract:vistle_1;tcp:27183", "list-forward",
                                        "forward:norebind:localabstract:vistle_1;tcp:1",
                                        "killforward:localabstract:vistle_1",
                                        "killforward:localabstract:vistle_1"}));
}

TEST(DevsimFaults, ClosesAfterTheConfiguredPacket) {
    DeviceOptions options;
    // The host's CNXN counts as packet 1 and the OPEN as packet 2. The device closes on the second
    // packet before acting on it, so no OKAY is sent and no open entry is logged.
    options.faults.close_after_packets = 2;
    auto device = StartDevice(options);
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    ASSERT_TRUE(client.Send(kOpen, 1, 0, std::string("shell:echo x\0", 13)));
    EXPECT_TRUE(client.WaitForClose());  // no OKAY first
    EXPECT_TRUE(device->log().Contains(log_kind::kFault, "close-after-packets"));
    EXPECT_FALSE(device->log().Contains(log_kind::kOpen, "shell:echo x"));
}

TEST(DevsimFaults, SendsAMalformedHeaderThenCarriesOn) {
    DeviceOptions options;
    // Once two packets have passed, the device sends one header with a wrong magic, then still
    // sends the real OKAY.
    options.faults.malformed_header_after_packets = 2;
    auto device = StartDevice(options);
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    ASSERT_TRUE(client.Send(kOpen, 1, 0, std::string("shell:echo x\0", 13)));
    RawPacket bad, okay;
    ASSERT_TRUE(client.Receive(&bad));
    EXPECT_NE(bad.magic, ~bad.command);
    ASSERT_TRUE(client.Receive(&okay));
    EXPECT_EQ(okay.command, kOkay);
}

TEST(DevsimFaults, StallStopsReadingUntilTheDeviceStops) {
    DeviceOptions options;
    // After the host's CNXN the device stops reading, so the OPEN is never logged. Stop ends the
    // stall and closes the socket.
    options.faults.stall_after_packets = 1;
    auto device = StartDevice(options);
    RawClient client;
    ASSERT_TRUE(client.ConnectAndHandshake(device->port()));
    ASSERT_TRUE(device->log().WaitForEntry(log_kind::kFault, "stall", kWait));
    ASSERT_TRUE(client.Send(kOpen, 1, 0, std::string("shell:echo x\0", 13)));
    device->Stop();
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(device->log().EntriesOfKind(log_kind::kPacket).size(), 1u);
}

TEST(DevsimFaults, DisappearsAndComesBackOnTheSamePort) {
    DeviceOptions options;
    // The first packet makes the device drop its listener; 50 ms later it listens again on the
    // same port.
    options.faults.disappear_after_packets = 1;
    options.faults.reappear_after_ms = 50;
    auto device = StartDevice(options);
    uint16_t port = device->port();
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.SendHostConnect());
    EXPECT_TRUE(client.WaitForClose());
    ASSERT_TRUE(device->log().WaitForEntry(log_kind::kFault, "reappeared", kWait));
    RawClient second;
    EXPECT_TRUE(second.ConnectAndHandshake(port));  // the fault strikes once

    // A manual Disappear refuses connections until Reappear binds the same port again.
    device->Disappear();
    RawClient refused;
    EXPECT_FALSE(refused.Connect(port));
    std::string error;
    ASSERT_TRUE(device->Reappear(&error)) << error;
    EXPECT_EQ(device->port(), port);
    RawClient back;
    EXPECT_TRUE(back.ConnectAndHandshake(port));
}

// Reads one line from the descriptor, waiting at most 10 s.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    // Reads one byte at a time so nothing after the newline is taken from the pipe. On a timeout,
    // EOF or error it returns a partial or empty line.
    while (line.empty() || line.back() != '\n') {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) != 1 || read(fd, &c, 1) != 1) break;
        line += c;
    }
    return line;
}

// Starts the simulator binary with args, with its stdout sent to a pipe whose read end goes to
// *stdout_fd. Returns the pid, or -1 when the pipe or the spawn fails.
pid_t Spawn(std::vector<std::string> args, int* stdout_fd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes stdout and the unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    args.insert(args.begin(), VISTLE_DEVSIM_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so reads see EOF once the child exits.
    close(pipe_fds[1]);
    *stdout_fd = pipe_fds[0];
    return pid;
}

TEST(DevsimProgram, HelpListsTheOptions) {
    int out;
    pid_t pid = Spawn({"--help"}, &out);
    ASSERT_GT(pid, 0);
    std::string text;
    // Collects lines until ReadLine returns empty, which happens at EOF after the help text, or
    // after a 10 s timeout.
    for (std::string line = ReadLine(out); !line.empty(); line = ReadLine(out)) text += line;
    close(out);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* option : {"--port", "--serial", "--features", "--max-payload", "--auth",
                               "--offered-key", "--tls", "--trusted-key", "--command",
                               "--close-after", "--stall-after", "--malformed-after",
                               "--disappear-after", "--reappear-after-ms", "--log",
                               "--refuse-service", "--mirror", "--mirror-screen", "--mirror-fps",
                               "--mirror-frames", "--mirror-name", "--mirror-video",
                               "--mirror-audio", "--mirror-server-file",
                               "--mirror-no-forward-accept", "--mirror-exit-early",
                               "--mirror-ignore-shutdown", "--mirror-close-video-after"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

TEST(DevsimProgram, PrintsItsPortAndRunsUntilTerminated) {
    int out;
    // Scripts a command "hello" that prints "hi" and exits with 4. The argument holds a backslash
    // and an n, and the expected "hi\n" shows the program turns them into a newline.
    pid_t pid = Spawn({"--model=Prog", "--command=hello=>hi\\n=>4"}, &out);
    ASSERT_GT(pid, 0);
    // The first stdout line announces the listening port; the pipe is not needed after that.
    std::string line = ReadLine(out);
    close(out);
    unsigned port = 0;
    ASSERT_EQ(sscanf(line.c_str(), "listening on 127.0.0.1:%u\n", &port), 1) << line;

    RawClient client;
    RawPacket cnxn;
    EXPECT_TRUE(client.ConnectAndHandshake(static_cast<uint16_t>(port), &cnxn));
    EXPECT_NE(cnxn.payload.find("ro.product.model=Prog;"), std::string::npos);
    uint32_t id = client.Open(1, "shell,v2,raw:hello");
    std::string data;
    EXPECT_TRUE(id != 0 && client.ReadUntilClose(1, id, &data));
    EXPECT_EQ(data, ShellPacket(1, "hi\n") + ShellPacket(3, "\x04"));

    // SIGTERM ends the program, and the zero exit status shows that it handles the signal and
    // exits normally.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
