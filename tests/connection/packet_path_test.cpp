// The packet path against a device that is a raw socket pair: the bytes the
// host sends, how it acts on each kind of packet, and the states it reports.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/adb_trace.h"
#include "adb/client/auth.h"
#include "adb/fdevent/fdevent.h"
#include "adb/packet.h"
#include "adb/packet_path.h"
#include "adb/socket.h"
#include "adb/sysdeps/socket_helpers.h"
#include "adb/transport.h"
#include "harness.h"
#include "peer_wire.h"
#include "support/temp_home.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// The CNXN payload the host must send, byte for byte; it is compared both with what arrives on the
// device end and with connection_banner_text().
const char kHostBanner[] =
        "host::features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
        "fixed_push_symlink_timestamp,abb_exec,remount_shell,track_app,sendrecv_v2,"
        "sendrecv_v2_brotli,sendrecv_v2_lz4,sendrecv_v2_zstd,sendrecv_v2_dry_run_send,"
        "openscreen_mdns";

// Trace lines of the packet path, turned on before any thread reads the mask.
struct PacketTracesOn {
    // Constructed as the fixture's first member, so the severity and the ADB trace tag are set
    // before LogCapture and the harness start, and before the loop thread reads the mask.
    PacketTracesOn() {
        android::base::SetMinimumLogSeverity(android::base::DEBUG);
        trace_mask_add_tag(ADB);
    }
};

// The members are built in declaration order (traces, log capture, harness) and destroyed in
// reverse, so the loop thread is joined before the log capture goes.
class PacketPathTest : public ::testing::Test {
  protected:

    // A client stream on t: a local socket whose other end the test holds as
    // *client, opened towards the device, which accepts it with device_id.
    // Returns the local socket's id.
    unsigned OpenStream(atransport* t, int device, uint32_t device_id, unique_fd* client,
                        bool accept = true, const std::string& service = "shell:x") {
        // sv[0] is handed to the local socket on the loop, and sv[1] to the caller as the client
        // end.
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        client->reset(sv[1]);
        // The socket is made on the loop thread. The id it returns is what the OPEN must carry as
        // arg0.
        unsigned id = harness_.Run([t, fd = sv[0], service] {
            asocket* s = make_local_socket(unique_fd(fd));
            s->transport = t;
            connect_to_remote(s, service);
            return s->id;
        });
        WirePacket open;
        EXPECT_TRUE(ReadPacket(device, &open));
        EXPECT_EQ(kOpen, open.command);
        EXPECT_EQ(id, open.arg0);
        // The service name goes out with one terminating NUL.
        EXPECT_EQ(service + '\0', open.payload);
        // With accept false, no OKAY is sent, so the stream stays waiting with no peer.
        if (accept) {
            // The sender's own id goes in arg0 and the receiver's in arg1, so the device sends
            // OKAY(device_id, id).
            EXPECT_TRUE(SendPacket(device, kOkay, device_id, id));
        }
        return id;
    }

    // The next packet the host sends is the answer to a probe: an OKAY for a
    // socket that does not exist, answered with CLSE. Proves that everything
    // the device sent before it was handled (or ignored) without a reply.
    void ExpectNothingBeforeProbe(int device) {
        // An OKAY from id 0x7777 to host id 0x6666 draws a CLSE with the ids swapped back, arg0
        // 0x6666 and arg1 0x7777. Packets on the pair are read in order, so any reply to an
        // earlier packet would arrive first and fail the CLSE check.
        ASSERT_TRUE(SendPacket(device, kOkay, 0x7777, 0x6666));
        WirePacket p;
        ASSERT_TRUE(ReadPacket(device, &p));
        EXPECT_EQ(kClse, p.command);
        EXPECT_EQ(0x6666u, p.arg0);
        EXPECT_EQ(0x7777u, p.arg1);
    }

    // The next packet the host sends is OKAY(id, device_id).
    void ExpectOkay(int device, unsigned id, uint32_t device_id) {
        // This is the host's acknowledgement of a device WRTE: arg0 is the host's socket id and
        // arg1 the device's.
        WirePacket ack;
        ASSERT_TRUE(ReadPacket(device, &ack));
        EXPECT_EQ(kOkay, ack.command);
        EXPECT_EQ(id, ack.arg0);
        EXPECT_EQ(device_id, ack.arg1);
    }

    // Looked up on the loop thread; a null result means no local socket has that id.
    asocket* Lookup(unsigned id) {
        return harness_.Run([id] { return lookup_local_socket(id, 0); });
    }

    PacketTracesOn traces_;
    LogCapture log_;
    TransportHarness harness_;
};

// ---- Sending ----

TEST_F(PacketPathTest, TheHostConnectBannerIsExact) {
    unique_fd device;
    harness_.AddTransport("banner", &device);
    std::string header;
    // The 24-byte header is read on its own before its payload, so the header bytes are compared
    // exactly.
    ASSERT_TRUE(ReadBytes(device.get(), 24, &header));
    const unsigned char expected[24] = {0x43, 0x4E, 0x58, 0x4E, 0x01, 0x00, 0x00, 0x01,
                                        0x00, 0x00, 0x10, 0x00, 0xEA, 0x00, 0x00, 0x00,
                                        0x44, 0x5B, 0x00, 0x00, 0xBC, 0xB1, 0xA7, 0xB1};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 24), header);
    std::string banner;
    // The payload that follows must equal kHostBanner, and so must the text the connection code
    // builds for its banner.
    ASSERT_TRUE(ReadBytes(device.get(), 234, &banner));
    EXPECT_EQ(kHostBanner, banner);
    EXPECT_EQ(kHostBanner, connection_banner_text());
}

// checksum_on says whether the host must fill the OPEN header's checksum field for a device that
// answers with device_version.
struct ChecksumCase {
    uint32_t device_version;
    bool checksum_on;
};

class ChecksumTest : public PacketPathTest, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumTest, ChecksumFollowsTheNegotiatedVersion) {
    unique_fd device;
    atransport* t = harness_.AddTransport("sum", &device);
    // The device's version is set only through the handshake answer, so the checksum choice
    // follows from negotiation alone.
    ASSERT_TRUE(harness_.Handshake(t, device.get(), GetParam().device_version));
    unique_fd client;
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    client.reset(sv[1]);
    harness_.Run([t, fd = sv[0]] {
        asocket* s = make_local_socket(unique_fd(fd));
        s->transport = t;
        connect_to_remote(s, "shell:echo hi");
    });
    WirePacket open;
    ASSERT_TRUE(ReadPacket(device.get(), &open));
    ASSERT_EQ(kOpen, open.command);
    // 14 bytes: the 13 characters of the service name plus its NUL.
    EXPECT_EQ(std::string("shell:echo hi\0", 14), open.payload);
    // With checksum_on the field must equal ByteSum of the payload; otherwise it must be 0. The
    // magic is always the command XOR 0xffffffff.
    EXPECT_EQ(GetParam().checksum_on ? ByteSum(open.payload) : 0u, open.checksum);
    EXPECT_EQ(kOpen ^ 0xffffffff, open.magic);
}

// From the cases: 0x01000000 expects a checksum, while 0x01000001 and 0x7fffffff expect none.
INSTANTIATE_TEST_SUITE_P(Versions, ChecksumTest,
                         ::testing::Values(ChecksumCase{0x01000000, true},
                                           ChecksumCase{0x01000001, false},
                                           ChecksumCase{0x7fffffff, false}));

// ---- Negotiation and header checks ----

TEST_F(PacketPathTest, MaximumPayloadIsCappedAtOneMebibyte) {
    unique_fd device;
    atransport* t = harness_.AddTransport("cap", &device);
    // The device offers 0x200000, yet the stored maximum must be MAX_PACKET_PAYLOAD, and the
    // protocol version A_PROTOCOL_VERSION.
    ASSERT_TRUE(harness_.Handshake(t, device.get(), 0x01000001, 0x200000));
    EXPECT_EQ(MAX_PACKET_PAYLOAD, harness_.Run([t] { return t->max_payload; }));
    EXPECT_EQ(A_PROTOCOL_VERSION, harness_.Run([t] { return t->protocol_version; }));
}

TEST_F(PacketPathTest, PacketsAboveTheNegotiatedPayloadOrWithBadMagicAreDropped) {
    unique_fd device;
    atransport* t = harness_.AddTransport("small", &device);
    // An offer of 0x1000 is below the cap, so the host keeps it as is.
    ASSERT_TRUE(harness_.Handshake(t, device.get(), 0x01000001, 0x1000));
    EXPECT_EQ(0x1000u, harness_.Run([t] { return t->max_payload; }));

    // An OKAY for an unknown socket would be answered; these never get there.
    ASSERT_TRUE(WriteAll(device.get(), EncodeHeader(kOkay, 1, 2, 0x1001, 0, kOkay ^ 0xffffffff) +
                                               std::string(0x1001, 'x')));
    // The first packet declares and carries 0x1001 bytes, one over the negotiated 0x1000. This
    // second one has length 0 but a magic that is not the command XOR 0xffffffff. Both name
    // unknown socket 2, so if either were processed a CLSE would arrive before the probe's.
    ASSERT_TRUE(WriteAll(device.get(), EncodeHeader(kOkay, 1, 2, 0, 0, 0x12345678)));
    ExpectNothingBeforeProbe(device.get());
}

// One parse_banner input with the state, properties and feature count it must yield.
struct BannerCase {
    const char* banner;
    ConnectionState state;
    const char* product;
    const char* model;
    const char* device;
    size_t features;
};

TEST_F(PacketPathTest, BannersGiveStateProductModelDeviceAndFeatures) {
    // Traced from the table: a banner without "::" such as "sideload" still sets its state; an
    // unknown or empty type gives kCsHost; "a=b=c" leaves product empty; an empty segment is
    // skipped; "features=" gives zero features; the middle field of "rescue:ignored:" does not
    // matter.
    const BannerCase cases[] = {
            {"device::ro.product.name=p;ro.product.model=m;ro.product.device=d;features=shell_v2,cmd",
             kCsDevice, "p", "m", "d", 2},
            {"device::", kCsDevice, "", "", "", 0},
            {"sideload", kCsSideload, "", "", "", 0},
            {"xyz::", kCsHost, "", "", "", 0},
            {"", kCsHost, "", "", "", 0},
            {"bootloader::features=a", kCsBootloader, "", "", "", 1},
            {"recovery::ro.product.name=a=b=c;;ro.product.model=m", kCsRecovery, "", "m", "", 0},
            {"rescue:ignored:features=;ro.product.device=d", kCsRescue, "", "", "d", 0},
    };
    unique_fd device;
    atransport* t = harness_.AddTransport("banners", &device);
    for (const BannerCase& c : cases) {
        SCOPED_TRACE(c.banner);
        // Each case runs on the loop thread. The properties are cleared and three features set
        // first, so a case expecting 0 features shows that parse_banner replaced "x,y,z".
        harness_.Run([&] {
            t->product.clear();
            t->model.clear();
            t->device.clear();
            t->SetFeatures("x,y,z");
            parse_banner(c.banner, t);
            EXPECT_EQ(c.state, t->connection_state());
            EXPECT_EQ(c.product, t->product);
            EXPECT_EQ(c.model, t->model);
            EXPECT_EQ(c.device, t->device);
            EXPECT_EQ(c.features, t->features().size());
        });
    }
}

// ---- Stream packets ----

TEST_F(PacketPathTest, StreamPacketsForUnknownSocketsAndRefusedOpens) {
    unique_fd device;
    atransport* t = harness_.AddTransport("streams", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));

    // OKAY for a socket that does not exist: CLSE with the ids swapped back.
    ASSERT_TRUE(SendPacket(device.get(), kOkay, 5, 9));
    WirePacket p;
    ASSERT_TRUE(ReadPacket(device.get(), &p));
    EXPECT_EQ(kClse, p.command);
    EXPECT_EQ(9u, p.arg0);
    EXPECT_EQ(5u, p.arg1);

    // OPEN for a service that cannot be made: CLSE(0, arg0).
    ASSERT_TRUE(SendPacket(device.get(), kOpen, 12, 0, std::string("shell:x\0", 8)));
    ASSERT_TRUE(ReadPacket(device.get(), &p));
    EXPECT_EQ(kClse, p.command);
    EXPECT_EQ(0u, p.arg0);
    EXPECT_EQ(12u, p.arg1);

    // Malformed OPENs, and WRTE or CLSE for unknown sockets, get no answer.
    ASSERT_TRUE(SendPacket(device.get(), kOpen, 13, 4, std::string("shell:x\0", 8)));
    ASSERT_TRUE(SendPacket(device.get(), kOpen, 0, 0, std::string("shell:x\0", 8)));
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, 9, "data"));
    ASSERT_TRUE(SendPacket(device.get(), kClse, 5, 9));
    ExpectNothingBeforeProbe(device.get());
}

TEST_F(PacketPathTest, StreamPacketsBeforeTheBannerAreIgnored) {
    unique_fd device;
    harness_.AddTransport("early", &device);
    WirePacket cnxn;
    // The CNXN is read but never answered, so the transport never comes online.
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    ASSERT_TRUE(SendPacket(device.get(), kOkay, 5, 9));
    ASSERT_TRUE(SendPacket(device.get(), kOpen, 12, 0, std::string("tcp:1\0", 6)));
    // Neither the OKAY for an unknown socket, which draws a CLSE once online, nor the OPEN may get
    // any reply within 200 ms.
    EXPECT_TRUE(StaysQuiet(device.get(), 200));
}

TEST_F(PacketPathTest, DeviceOpenOfAHostLoopbackPortCarriesDataBothWays) {
    std::string error;
    // Port 0 binds an ephemeral loopback port, which is read back from the socket below.
    unique_fd listener(network_loopback_server(0, SOCK_STREAM, &error, true));
    ASSERT_GE(listener.get(), 0) << error;
    int port = adb_socket_get_local_port(listener.get());

    unique_fd device;
    atransport* t = harness_.AddTransport("reverse", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    unique_fd tunnel_client;
    // The client stream sets up a tunnel from device port 7100 to the listener's port, and the
    // device accepts it with id 3.
    OpenStream(t, device.get(), 3, &tunnel_client, true,
               StringPrintf("reverse:forward:tcp:7100;tcp:%d", port));

    // The name ends in two NUL bytes, which are not part of it.
    ASSERT_TRUE(SendPacket(device.get(), kOpen, 21, 0, StringPrintf("tcp:%d", port) + '\0' + '\0'));
    WirePacket okay;
    ASSERT_TRUE(ReadPacket(device.get(), &okay));
    ASSERT_EQ(kOkay, okay.command);
    // The reply carries the device's id 21 in arg1 and the host's new socket id in arg0, which
    // every later packet on this stream uses.
    EXPECT_EQ(21u, okay.arg1);
    uint32_t host_id = okay.arg0;
    // The host has already connected to the listener, so accept does not wait.
    unique_fd accepted(accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);

    ASSERT_TRUE(SendPacket(device.get(), kWrte, 21, host_id, "to host"));
    WirePacket ack;
    ASSERT_TRUE(ReadPacket(device.get(), &ack));
    // The WRTE is acknowledged with OKAY(host_id, 21) before its bytes are checked on the accepted
    // socket.
    EXPECT_EQ(kOkay, ack.command);
    EXPECT_EQ(host_id, ack.arg0);
    EXPECT_EQ(21u, ack.arg1);
    std::string data;
    ASSERT_TRUE(ReadBytes(accepted.get(), 7, &data));
    EXPECT_EQ("to host", data);

    ASSERT_TRUE(WriteAll(accepted.get(), "to device"));
    WirePacket wrte;
    ASSERT_TRUE(ReadPacket(device.get(), &wrte));
    EXPECT_EQ(kWrte, wrte.command);
    EXPECT_EQ(host_id, wrte.arg0);
    EXPECT_EQ(21u, wrte.arg1);
    EXPECT_EQ("to device", wrte.payload);

    // A CLSE from the device closes the host's TCP side, so the accepted socket sees end of
    // stream.
    ASSERT_TRUE(SendPacket(device.get(), kClse, 21, host_id));
    EXPECT_TRUE(SeesEndOfStream(accepted.get()));
}

// A device may open only the host side of a reverse tunnel that a client set
// up on its own transport: the host's other ports (the server's own among
// them) stay out of reach.
TEST_F(PacketPathTest, DeviceOpensOnlyTheHostSidesOfItsOwnReverseTunnels) {
    std::string error;
    unique_fd listener(network_loopback_server(0, SOCK_STREAM, &error, true));
    ASSERT_GE(listener.get(), 0) << error;
    const std::string target = StringPrintf("tcp:%d", adb_socket_get_local_port(listener.get()));

    unique_fd device;
    unique_fd other_device;
    atransport* t = harness_.AddTransport("tunnels", &device);
    atransport* other = harness_.AddTransport("other", &other_device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    ASSERT_TRUE(harness_.Handshake(other, other_device.get()));

    // One counter serves both device opens and client-stream acceptances, so every stream gets its
    // own device id.
    uint32_t next_device_id = 100;
    // Returns the command of the host's answer: kOkay when the open is allowed, kClse when it is
    // refused.
    auto device_open = [&](int fd) -> uint32_t {
        uint32_t id = next_device_id++;
        EXPECT_TRUE(SendPacket(fd, kOpen, id, 0, target + '\0'));
        WirePacket answer;
        EXPECT_TRUE(ReadPacket(fd, &answer));
        EXPECT_EQ(id, answer.arg1);
        return answer.command;
    };
    // The client ends are kept for the whole test, so their streams and tunnel requests stay open.
    std::vector<unique_fd> clients;
    auto client_service = [&](atransport* on, int fd, const std::string& service) {
        clients.emplace_back();
        OpenStream(on, fd, next_device_id++, &clients.back(), true, service);
    };

    // No tunnel yet; a tunnel on the other transport does not count.
    EXPECT_EQ(kClse, device_open(device.get()));
    client_service(other, other_device.get(), "reverse:forward:tcp:7100;" + target);
    EXPECT_EQ(kClse, device_open(device.get()));
    // The other transport's tunnel to the listener lets that device open it, while t still may
    // not.
    EXPECT_EQ(kOkay, device_open(other_device.get()));

    struct Step {
        std::string service;
        uint32_t answer;
    } steps[] = {
            {"reverse:forward:tcp:7100;" + target, kOkay},
            {"reverse:killforward:tcp:7100", kClse},
            {"reverse:forward:norebind:tcp:7200;" + target, kOkay},
            {"reverse:forward:norebind:tcp:7200;tcp:1", kOkay},  // keeps the first
            {"reverse:forward:tcp:7200;tcp:1", kClse},           // rebinds
            {"reverse:forward:tcp:7300;" + target, kOkay},
            {"reverse:killforward-all", kClse},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.service);
        client_service(t, device.get(), step.service);
        EXPECT_EQ(step.answer, device_open(device.get()));
    }
    // Five refusals by t: the two before any tunnel of its own, and those after killforward, the
    // rebind and killforward-all.
    EXPECT_EQ(5u, log_.Count("refused the open of '" + target + "' by tunnels"));
}

TEST_F(PacketPathTest, OkayLinksAWaitingStreamOnceAndDataIsAcknowledged) {
    unique_fd device;
    atransport* t = harness_.AddTransport("link", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    unique_fd client;
    unsigned id = OpenStream(t, device.get(), 5, &client);

    // The WRTE is acknowledged and its bytes reach the client.
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, "hello"));
    ExpectOkay(device.get(), id, 5);
    std::string data;
    ASSERT_TRUE(ReadBytes(client.get(), 5, &data));
    EXPECT_EQ("hello", data);

    // A second OKAY naming another device id only traces.
    ASSERT_TRUE(SendPacket(device.get(), kOkay, 6, id));
    ExpectNothingBeforeProbe(device.get());
    // Exactly one trace names the wrong OKAY with the device id the stream was linked with.
    EXPECT_EQ(1u, log_.Count(StringPrintf("Invalid A_OKAY(6,%u), expected A_OKAY(5,%u) on transport link",
                                          id, id)));

    // A CLSE with the linked ids closes the stream, and the client sees end of stream.
    ASSERT_TRUE(SendPacket(device.get(), kClse, 5, id));
    EXPECT_TRUE(SeesEndOfStream(client.get()));
}

// A payload for a client with nothing waiting is acknowledged before it is
// written, so the device sends on while it crosses; the payload after it finds
// the client behind and waits for it. Each payload is acknowledged once.
TEST_F(PacketPathTest, APayloadForAnIdleClientIsAcknowledgedAtOnceAndTheNextWaitsForTheClient) {
    unique_fd device;
    atransport* t = harness_.AddTransport("ahead", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    unique_fd client;
    unsigned id = OpenStream(t, device.get(), 5, &client);

    // Each larger than the socket pair holds, so neither is written at once.
    std::string first(512 * 1024, '\0');
    std::string second(512 * 1024, '\0');
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<char>(i % 251);
        second[i] = static_cast<char>(i % 241);
    }
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, first));
    // The first payload is acknowledged at once, though it cannot yet all be written.
    ExpectOkay(device.get(), id, 5);

    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, second));
    // The second gets no acknowledgement while the client is behind: the probe's CLSE comes first.
    ExpectNothingBeforeProbe(device.get());

    std::string data;
    // Reading both payloads, 1 MiB in all, lets the second be written, and then exactly one OKAY
    // follows.
    ASSERT_TRUE(ReadBytes(client.get(), first.size() + second.size(), &data));
    EXPECT_TRUE(data == first + second);
    ExpectOkay(device.get(), id, 5);
    ExpectNothingBeforeProbe(device.get());
}

// Once a client has taken everything, the stream's next payload is
// acknowledged as it arrives, even while the event loop is busy; only that
// one, and none for a stream the host has closed.
TEST_F(PacketPathTest, APayloadForACaughtUpClientIsAcknowledgedOnArrivalOnlyOnce) {
    unique_fd device;
    atransport* t = harness_.AddTransport("arrival", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    unique_fd client;
    unsigned id = OpenStream(t, device.get(), 5, &client);
    auto expect_okay = [&] { ExpectOkay(device.get(), id, 5); };

    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, "one"));
    expect_okay();
    std::string data;
    ASSERT_TRUE(ReadBytes(client.get(), 3, &data));
    // Tasks run in order, so once this empty task returns, the loop has finished delivering "one".
    harness_.Run([] {});  // the loop has finished with "one"

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the loop thread until release is set.
    fdevent_post_to_loop([released] { released.wait(); });
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, "two"));
    expect_okay();  // from the read thread: the loop is held
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, "three"));
    // "two" is not taken yet, so "three" waits for the loop.
    EXPECT_TRUE(StaysQuiet(device.get(), 200));
    // Freeing the loop lets "two" and "three" be written, and only then is "three" acknowledged.
    release.set_value();
    expect_okay();
    ASSERT_TRUE(ReadBytes(client.get(), 8, &data));
    EXPECT_EQ("twothree", data);
    ExpectNothingBeforeProbe(device.get());

    // Closing the client makes the host send CLSE, after which the late WRTE draws no reply.
    client.reset();
    WirePacket close;
    ASSERT_TRUE(ReadPacket(device.get(), &close));
    EXPECT_EQ(kClse, close.command);
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, "late"));
    ExpectNothingBeforeProbe(device.get());
}

TEST_F(PacketPathTest, ADeviceCannotReachAnotherDevicesStreams) {
    unique_fd device_a;
    unique_fd device_b;
    atransport* a = harness_.AddTransport("dev-a", &device_a);
    atransport* b = harness_.AddTransport("dev-b", &device_b);
    ASSERT_TRUE(harness_.Handshake(a, device_a.get()));
    ASSERT_TRUE(harness_.Handshake(b, device_b.get()));

    unique_fd client;
    // B's stream is left waiting without a peer, so another device could try to claim it.
    unsigned id = OpenStream(b, device_b.get(), 7, &client, /*accept=*/false);

    // A answers B's OPEN: refused as for an unknown socket, the stream still waits.
    ASSERT_TRUE(SendPacket(device_a.get(), kOkay, 5, id));
    WirePacket p;
    ASSERT_TRUE(ReadPacket(device_a.get(), &p));
    EXPECT_EQ(kClse, p.command);
    EXPECT_EQ(id, p.arg0);
    EXPECT_EQ(5u, p.arg1);
    EXPECT_TRUE(harness_.Run([id] { return lookup_local_socket(id, 0)->peer == nullptr; }));
    // A refusal from A does not close it either.
    ASSERT_TRUE(SendPacket(device_a.get(), kClse, 0, id));
    ExpectNothingBeforeProbe(device_a.get());
    ASSERT_NE(nullptr, Lookup(id));

    // B links it.
    ASSERT_TRUE(SendPacket(device_b.get(), kOkay, 7, id));
    ASSERT_TRUE(WaitUntil([&] {
        return harness_.Run([id] {
            asocket* s = lookup_local_socket(id, 0);
            return s && s->peer && s->peer->id == 7;
        });
    }));

    // A cannot write into it or close it with B's ids.
    ASSERT_TRUE(SendPacket(device_a.get(), kWrte, 7, id, "injected"));
    ASSERT_TRUE(SendPacket(device_a.get(), kClse, 7, id));
    ASSERT_TRUE(SendPacket(device_a.get(), kClse, 0, id));
    ExpectNothingBeforeProbe(device_a.get());
    EXPECT_TRUE(StaysQuiet(client.get(), 100));
    // Exactly one trace names A_CLSE(0, id) from dev-a as coming from the wrong transport.
    EXPECT_EQ(1u, log_.Count(StringPrintf("Invalid A_CLSE(0, %u) from transport dev-a, expected "
                                          "transport dev-b",
                                          id)));

    // B's own WRTE and CLSE still work, so the stream was left intact.
    ASSERT_TRUE(SendPacket(device_b.get(), kWrte, 7, id, "genuine"));
    std::string data;
    ASSERT_TRUE(ReadBytes(client.get(), 7, &data));
    EXPECT_EQ("genuine", data);
    ASSERT_TRUE(SendPacket(device_b.get(), kClse, 0, id));
    EXPECT_TRUE(SeesEndOfStream(client.get()));
}

TEST_F(PacketPathTest, DataBeforeAConnectionFailureReachesTheClientFirst) {
    unique_fd device;
    atransport* t = harness_.AddTransport("order", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    unique_fd client;
    unsigned id = OpenStream(t, device.get(), 5, &client);
    ASSERT_TRUE(SendPacket(device.get(), kWrte, 5, id, "last words"));
    // Closing the device end right after the WRTE: the client must still get all 10 bytes before
    // end of stream.
    device.reset();
    std::string data;
    ASSERT_TRUE(ReadBytes(client.get(), 10, &data));
    EXPECT_EQ("last words", data);
    EXPECT_TRUE(SeesEndOfStream(client.get()));
}

// ---- Handshake and state ----

TEST_F(PacketPathTest, StatusHookSeesOfflineThenDeviceOnTheLoopThread) {
    unique_fd device;
    atransport* t = harness_.AddTransport("hook", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    // Flushes the loop, so every report from the handshake has been recorded.
    harness_.Run([] {});
    std::vector<std::string> states;
    for (const StatusReport& r : harness_.Statuses()) {
        if (r.serial != "hook") continue;
        EXPECT_TRUE(r.on_loop_thread);
        states.push_back(r.state);
    }
    // For this serial, exactly three reports in this order, each made on the loop thread.
    EXPECT_EQ((std::vector<std::string>{"offline", "device", "device"}), states);
}

TEST_F(PacketPathTest, ASecondBannerTakesTheTransportOfflineFirstAndClosesItsStreams) {
    unique_fd device;
    atransport* t = harness_.AddTransport("again", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    unique_fd client;
    OpenStream(t, device.get(), 5, &client);
    // Reports from the new banner are counted from this index on.
    size_t before = harness_.Statuses().size();

    ASSERT_TRUE(SendPacket(device.get(), kCnxn, 0x01000001, 0x100000, DeviceBanner()));
    EXPECT_TRUE(SeesEndOfStream(client.get()));
    // At least three new reports, the first offline and the second device, and the transport ends
    // online again.
    ASSERT_TRUE(WaitUntil([&] { return harness_.Statuses().size() >= before + 3; }));
    std::vector<StatusReport> all = harness_.Statuses();
    EXPECT_EQ("offline", all[before].state);
    EXPECT_EQ("device", all[before + 1].state);
    EXPECT_TRUE(harness_.Online(t));
}

TEST_F(PacketPathTest, AuthTokensWithoutKeysLeaveTheTransportUnauthorized) {
    unique_fd device;
    atransport* t = harness_.AddTransport("auth", &device);
    WirePacket cnxn;
    // The CNXN is read without an answer, so the device moves straight to AUTH.
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    // AUTH type 1 with a 20-byte token.
    ASSERT_TRUE(SendPacket(device.get(), kAuth, 1, 0, std::string(20, 't')));
    ASSERT_TRUE(WaitUntil([&] {
        return harness_.Run([t] { return t->connection_state(); }) == kCsUnauthorized;
    }));
    bool authorizing_seen = false;
    for (const StatusReport& r : harness_.Statuses()) {
        if (r.serial == "auth" && r.state == "authorizing") authorizing_seen = true;
    }
    EXPECT_TRUE(authorizing_seen);
    // The rendezvous counts as ended, unauthorized.
    auto waitable = harness_.Run([t] { return t->connection_waitable(); });
    EXPECT_TRUE(waitable->AwaitConnected(std::chrono::milliseconds(0)));
    EXPECT_TRUE(waitable->unauthorized);

    // Any other AUTH kind takes the transport offline.
    ASSERT_TRUE(SendPacket(device.get(), kAuth, 2, 0, "x"));
    ASSERT_TRUE(WaitUntil([&] {
        return harness_.Run([t] { return t->connection_state(); }) == kCsOffline;
    }));
}

TEST_F(PacketPathTest, StlsIsAnsweredAndAFailedUpgradeKicksTheTransport) {
    // With a key to upgrade with, the answer leaves before the handshake
    // starts; the device then never speaks TLS.
    TempHome home;
    // Keys are initialised under the temporary home, and the assert makes sure at least one
    // private key exists.
    adb_auth_init();
    ASSERT_FALSE(adb_auth_get_private_keys().empty());
    unique_fd device;
    atransport* t = harness_.AddTransport("stls", &device);
    WirePacket cnxn;
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    ASSERT_TRUE(SendPacket(device.get(), kStls, 0x01000000, 0));
    WirePacket stls;
    // The host's answer echoes version 0x01000000, with arg1 0 and no payload.
    ASSERT_TRUE(ReadPacket(device.get(), &stls));
    EXPECT_EQ(kStls, stls.command);
    EXPECT_EQ(0x01000000u, stls.arg0);
    EXPECT_EQ(0u, stls.arg1);
    EXPECT_EQ(0u, stls.data_length);
    // Closing the device end makes the upgrade fail, and the transport leaves transport_list.
    device.reset();
    EXPECT_TRUE(WaitUntil([&] { return !harness_.Registered(t); }));
}

TEST_F(PacketPathTest, StlsWithoutAnyKeyKicksTheTransport) {
    unique_fd device;
    atransport* t = harness_.AddTransport("stls-nokey", &device);
    WirePacket cnxn;
    ASSERT_TRUE(ReadPacket(device.get(), &cnxn));
    // Without the key set-up of the previous test, the STLS alone ends with the transport leaving
    // transport_list.
    ASSERT_TRUE(SendPacket(device.get(), kStls, 0x01000000, 0));
    EXPECT_TRUE(WaitUntil([&] { return !harness_.Registered(t); }));
}

TEST_F(PacketPathTest, AuthIsIgnoredOnceTheTransportUsesTls) {
    unique_fd device;
    atransport* t = harness_.AddTransport("tls-auth", &device);
    // Packets are fed straight to handle_packet on the loop with use_tls set. The state stays at
    // the offline that AddTransport started with, and no key fetch is logged.
    ConnectionState state = harness_.Run([t] {
        t->use_tls = true;
        apacket* p = alloc_apacket();
        p->msg.command = A_AUTH;
        p->msg.arg0 = 1;
        p->msg.data_length = 20;
        p->payload.resize(20);
        handle_packet(p, t);
        apacket* q = alloc_apacket();
        q->msg.command = A_AUTH;
        q->msg.arg0 = 2;
        handle_packet(q, t);
        return t->connection_state();
    });
    EXPECT_EQ(kCsOffline, state);
    EXPECT_EQ(0u, log_.Count("fetching keys for transport tls-auth"));
}

TEST_F(PacketPathTest, AnUnknownCommandIsPrintedAndDropped) {
    unique_fd device;
    atransport* t = harness_.AddTransport("what", &device);
    ASSERT_TRUE(harness_.Handshake(t, device.get()));
    // Unknown commands are printed to standard output, which is captured here.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SendPacket(device.get(), 0x12345678, 1, 2, "?"));
    // The probe shows that the unknown packet drew no reply.
    ExpectNothingBeforeProbe(device.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("handle_packet: what is 12345678?!\n")) << out;
}

// ---- Texts ----

TEST(ConnectionStateText, EveryStateHasItsText) {
    // Values 4, 12 and -1 must all give "unknown". 3 is not in the table and is covered only
    // through kCsNoPermissions below.
    const std::pair<int, const char*> cases[] = {
            {0, "connecting"}, {1, "authorizing"}, {2, "unauthorized"}, {4, "unknown"},
            {5, "offline"},    {6, "bootloader"},  {7, "device"},       {8, "host"},
            {9, "recovery"},   {10, "sideload"},   {11, "rescue"},      {12, "unknown"},
            {-1, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, connection_state_text(static_cast<ConnectionState>(c.first))) << c.first;
    }
    // rfind at position 0 returns 0 only if the text starts with "no permissions".
    EXPECT_EQ(0u, connection_state_text(kCsNoPermissions).rfind("no permissions", 0));
}

// Only trailing NULs are removed: an embedded NUL stays, and an all-NUL or empty input gives an
// empty view.
TEST(StripTrailingNulls, RemovesEveryTrailingNul) {
    using namespace std::string_view_literals;
    EXPECT_EQ("abc"sv, StripTrailingNulls("abc\0\0"sv));
    EXPECT_EQ("abc"sv, StripTrailingNulls("abc"sv));
    EXPECT_EQ("a\0b"sv, StripTrailingNulls("a\0b\0"sv));
    EXPECT_EQ(""sv, StripTrailingNulls("\0\0\0"sv));
    EXPECT_EQ(""sv, StripTrailingNulls(""sv));
}

}  // namespace
