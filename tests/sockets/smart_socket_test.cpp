// The smart socket and the host requests, spoken over a socket pair whose
// server end is a client's local socket on a running event loop. No device:
// where a transport is needed, a transport record is put in the lists.

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>

#include "adb/host_requests.h"
#include "adb/listeners.h"
#include "adb/smart_socket.h"
#include "adb/socket.h"
#include "adb/transport.h"
#include "loop_helpers.h"
#include "support/thread_ending.h"

using android::base::StringPrintf;

namespace {

// Prefixes text with its length as four lowercase hex digits, so "fake-1" becomes "0006fake-1".
std::string framed(const std::string& text) {
    return StringPrintf("%04x", static_cast<unsigned>(text.size())) + text;
}

// Expected replies are a status word followed by a framed message.
std::string okay(const std::string& text) {
    return "OKAY" + framed(text);
}

std::string fail(const std::string& text) {
    return "FAIL" + framed(text);
}

// Each test gets its own event loop thread. Transports from add_transport go into the global
// transport list, which every test shares.
class SmartSocketTest : public ::testing::Test {
  protected:
    // A client connection as the smart-socket listener would hand it over.
    unique_fd connect_client(asocket** smart_socket = nullptr) {
        // Runs on the loop thread because the local socket and the smart socket joined to it
        // belong to the loop. The lambda returns the local socket's peer, which is the smart
        // socket.
        auto [server, client] = make_socket_pair();
        asocket* ss = loop_.run([&server = server] {
            asocket* local = make_local_socket(std::move(server));
            connect_listener_to_smart_socket(local);
            return local->peer;
        });
        // Tests that change the smart socket, such as giving it a transport, get it here and do so
        // through loop_.run.
        if (smart_socket) *smart_socket = ss;
        return std::move(client);
    }

    // Sends one request and reads everything up to end of stream.
    std::string exchange(const std::string& request) {
        // Fits only requests after which the server closes the connection; a reply that leaves it
        // open would keep read_until_eof waiting.
        unique_fd client = connect_client();
        EXPECT_TRUE(write_all(client.get(), framed(request)));
        return read_until_eof(client.get());
    }

    // A registered transport that acquire_one_transport can find.
    atransport* add_transport(const std::string& serial, ConnectionState state) {
        // The transport has no connection object and serves only to be found by serial, id and
        // state.
        auto* t = new atransport(nullptr, state);
        t->serial = serial;
        t->type = kLocalTransport;
        // The list is shared with the loop thread, so it is changed under transport_lock;
        // push_front puts the newest transport first.
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        transport_list.push_front(t);
        return t;
    }

    EventLoopThread loop_;
};

// "OKAY00040029" is OKAY plus the four-character text "0029", framed. Without a device, device
// requests fail with "no devices/emulators found", though "host:reconnect" sends it as okay.
// "host:killforward-all" answers two bare OKAYs, and "host:emulator:" requests close with no
// bytes. The transport id 18446744073709551616 is one past the largest 64-bit value, so it fails
// to parse; one less parses but is not found.
TEST_F(SmartSocketTest, HostRequestsWithoutDeviceAnswerExactBytes) {
    // The host's own features, with "push_sync" appended after them.
    std::string features = android::base::Join(local_feature_list(), ",") + ",push_sync";
    struct Case {
        std::string request;
        std::string reply;
    } cases[] = {
            {"host:version", "OKAY00040029"},
            {"host-usb:version", "OKAY00040029"},
            {"host-local:version", "OKAY00040029"},
            {"host-serial:abc:version", "OKAY00040029"},
            {"host-serial:[fe80::1]:5555:version", "OKAY00040029"},
            {"host-transport-id:12:version", "OKAY00040029"},
            {"host:host-features", okay(features)},
            {"host:devices", "OKAY0000"},
            {"host:devices-l", "OKAY0000"},
            {"host:reconnect-offline", "OKAY0000"},
            {"host:tport:any", fail("no devices/emulators found")},
            {"host:transport-any", fail("no devices/emulators found")},
            {"host:transport-id:abc", fail("invalid transport id")},
            {"host:transport-id:", fail("invalid transport id")},
            {"host:transport-id:18446744073709551616", fail("invalid transport id")},
            {"host:transport-id:18446744073709551615",
             fail("no device with transport id '18446744073709551615'")},
            {"host:features", fail("no devices/emulators found")},
            {"host:get-state", fail("no devices/emulators found")},
            {"host:get-serialno", fail("no devices/emulators found")},
            {"host:reconnect", okay("no devices/emulators found")},
            {"host:attach", fail("no devices/emulators found")},
            {"host:disconnect:", okay("disconnected everything")},
            {"host:disconnect:1.2.3.4", fail("no such device '1.2.3.4:5555'")},
            {"host:disconnect:[::1]:7", fail("no such device '[::1]:7'")},
            {"host:disconnect:vsock:1:2", fail("no such device 'vsock:1:2'")},
            {"host:list-forward", "OKAY0000"},
            {"host:killforward-all", "OKAYOKAY"},
            {"host:forward:tcp:0;tcp:8080", fail("no devices/emulators found")},
            {"host:emulator:5554", ""},
            {"host:emulator:x", ""},
            {"host:no-such-request", fail("unknown host service")},
            {"host:pair:123456", fail("unknown host service")},
    };
    // Each row uses a fresh connection, so a selection made in one row never carries over to the
    // next.
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply, exchange(c.request)) << c.request;
    }
}

// Only the start and the quoted address are checked, because more text follows after the colon.
TEST_F(SmartSocketTest, DisconnectOfAnUnparsableAddressNamesIt) {
    std::string reply = exchange("host:disconnect:nohost:xx");
    EXPECT_TRUE(android::base::StartsWith(reply, "FAIL")) << reply;
    EXPECT_NE(std::string::npos, reply.find("couldn't parse 'nohost:xx': ")) << reply;
}

// Every input here is closed without a single reply byte. The cases are a zero length, a non-hex
// or negative length, and a NUL in the length. They also include a transport id that is not a
// number, lacks its ':' or overflows 64 bits, and a serial with no command or an empty serial.
TEST_F(SmartSocketTest, BadFramingAndBadPrefixesCloseWithoutReply) {
    for (const std::string& raw : std::vector<std::string>{"0000", "00g1host:version", "-001", std::string("000") + '\0' + "x",
          framed("host-transport-id:x:version"), framed("host-transport-id:12version"),
          framed("host-transport-id:99999999999999999999:version"),
          framed("host-serial:abc"), framed("host-serial:"), framed("host-serial::get-serialno")}) {
        unique_fd client = connect_client();
        ASSERT_TRUE(write_all(client.get(), raw));
        EXPECT_EQ("", read_until_eof(client.get())) << raw;
    }
}

TEST_F(SmartSocketTest, RequestSentOneByteAtATimeIsServedOnceComplete) {
    unique_fd client = connect_client();
    // "000C" is 12, the length of "host:version".
    for (char c : std::string("000Chost:version")) {
        ASSERT_EQ(1, write(client.get(), &c, 1));
        loop_.run([] {});  // let the loop take each byte on its own
    }
    EXPECT_EQ("OKAY00040029", read_until_eof(client.get()));
}

TEST_F(SmartSocketTest, DeviceServiceNeedsAnOnlineSelectedTransport) {
    // With no transport chosen, a device service fails with "no transport", and so does "host:"
    // with an empty name.
    EXPECT_EQ(fail("device offline (no transport)"), exchange("shell:ls"));
    EXPECT_EQ(fail("device offline (no transport)"), exchange("host:"));

    atransport offline(nullptr, kCsOffline);
    asocket* ss = nullptr;
    unique_fd client = connect_client(&ss);
    // The transport is set on the loop thread before the request is written. The stack object
    // outlives its use because read_until_eof returns only after the server closes.
    loop_.run([&] { ss->transport = &offline; });
    ASSERT_TRUE(write_all(client.get(), framed("shell:ls")));
    EXPECT_EQ(fail("device offline (transport offline)"), read_until_eof(client.get()));
}

TEST_F(SmartSocketTest, TransportSelectionKeepsTheConnectionForTheNextRequest) {
    atransport* t = add_transport("fake-1", kCsDevice);

    unique_fd client = connect_client();
    ASSERT_TRUE(write_all(client.get(), framed("host:tport:any")));
    // "host:tport:" answers OKAY plus the 8-byte transport id in host byte order, 12 bytes in all.
    // It keeps the connection open, so only those bytes are read.
    std::string reply = read_exactly(client.get(), 12);
    ASSERT_EQ(12u, reply.size());
    EXPECT_EQ("OKAY", reply.substr(0, 4));
    uint64_t id;
    memcpy(&id, reply.data() + 4, sizeof(id));
    EXPECT_EQ(t->id, id);

    // The selection holds for the next request on the same connection.
    ASSERT_TRUE(write_all(client.get(), framed("host:get-serialno")));
    // The follow-up request is answered from the selected transport, after which the server
    // closes.
    EXPECT_EQ(okay("fake-1"), read_until_eof(client.get()));

    unique_fd second = connect_client();
    ASSERT_TRUE(write_all(second.get(), framed("host:transport-any")));
    // "host:transport-any" answers a bare OKAY with no id.
    EXPECT_EQ("OKAY", read_exactly(second.get(), 4));
    ASSERT_TRUE(write_all(second.get(), framed("host:get-devpath")));
    EXPECT_EQ(okay("unknown"), read_until_eof(second.get()));

    // Both prefixes select a transport for this one request only, so exchange sees a complete
    // reply and then the close.
    EXPECT_EQ(okay("device"), exchange("host-serial:fake-1:get-state"));
    EXPECT_EQ(okay("device"), exchange(StringPrintf("host-transport-id:%llu:get-state",
                                                    static_cast<unsigned long long>(t->id))));
}

TEST_F(SmartSocketTest, TransportSelectionBySerialAndTransportIdAnswersBareOkay) {
    atransport* t = add_transport("fake-2", kCsDevice);
    for (const std::string& request :
         std::vector<std::string>{std::string("host:transport:fake-2"), std::string("host:tport:serial:fake-2"),
          StringPrintf("host:transport-id:%llu", static_cast<unsigned long long>(t->id))}) {
        // The follow-up is written at once, without waiting for the selection reply.
        unique_fd client = connect_client();
        ASSERT_TRUE(write_all(client.get(), framed(request)));
        ASSERT_TRUE(write_all(client.get(), framed("host:get-serialno")));
        std::string expected = "OKAY";
        // Only tport replies carry the id, as its raw bytes in host byte order.
        if (android::base::StartsWith(request, "host:tport:")) {
            uint64_t id = t->id;
            expected.append(reinterpret_cast<const char*>(&id), sizeof(id));
        }
        EXPECT_EQ(expected + okay("fake-2"), read_until_eof(client.get())) << request;
    }
    // Selecting an unknown serial fails and names that serial.
    EXPECT_EQ(fail("device 'nothere' not found"), exchange("host:transport:nothere"));
}

TEST_F(SmartSocketTest, SelectedTransportGoingAwayClosesTheWaitingConnection) {
    atransport* t = add_transport("fake-3", kCsDevice);
    unique_fd client = connect_client();
    ASSERT_TRUE(write_all(client.get(), framed("host:transport-any")));
    // Reading OKAY first makes sure the selection is done before the transport is torn down.
    EXPECT_EQ("OKAY", read_exactly(client.get(), 4));
    // Closing the transport's sockets on the loop also closes the client connection that selected
    // it, with no further bytes.
    loop_.run([&] { close_transport_sockets(t); });
    EXPECT_EQ("", read_until_eof(client.get()));
}

TEST_F(SmartSocketTest, ReconnectOfflineListsOfflineDevicesWithoutFinalLineFeed) {
    // Offline and unauthorized transports are reconnected, while the online one is left out.
    // Either order of the two lines is accepted.
    add_transport("off-1", kCsOffline);
    add_transport("on-1", kCsDevice);
    add_transport("off-2", kCsUnauthorized);
    std::string reply = exchange("host:reconnect-offline");
    EXPECT_TRUE(reply == okay("reconnecting off-2\nreconnecting off-1") ||
                reply == okay("reconnecting off-1\nreconnecting off-2"))
            << reply;
}

// A forward needs exactly one ';' with a valid, non-empty spec on each side, and the error quotes
// the text after "norebind:". killforward takes a single local spec and reports an unknown one as
// not found.
TEST_F(SmartSocketTest, ForwardRequestsValidateTheirEndpoints) {
    add_transport("fwd-1", kCsDevice);
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
            {"host:forward:tcp:1;*x", fail("bad forward: tcp:1;*x")},
            {"host:forward:tcp:1", fail("bad forward: tcp:1")},
            {"host:forward:tcp:1;", fail("bad forward: tcp:1;")},
            {"host:forward:;tcp:1", fail("bad forward: ;tcp:1")},
            {"host:forward:tcp:1;tcp:2;tcp:3", fail("bad forward: tcp:1;tcp:2;tcp:3")},
            {"host:forward:norebind:tcp:1", fail("bad forward: tcp:1")},
            {"host:killforward:", fail("bad killforward: ")},
            {"host:killforward:tcp:1;tcp:2", fail("bad killforward: tcp:1;tcp:2")},
            {"host:killforward:tcp:9", fail("listener 'tcp:9' not found")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply, exchange(c.request)) << c.request;
    }
}

TEST_F(SmartSocketTest, ForwardInstallsListsAndRemovesAListener) {
    add_transport("fwd-2", kCsDevice);

    // "tcp:0" lets the system pick the port. The reply is OKAY for the transport, OKAY for the
    // forward, then the chosen port, framed.
    std::string reply = exchange("host:forward:tcp:0;tcp:8080");
    ASSERT_GE(reply.size(), 12u) << reply;
    EXPECT_EQ("OKAYOKAY", reply.substr(0, 8));
    // The port digits start at byte 12, after the two OKAYs and the four-digit length.
    std::string port = reply.substr(12);
    EXPECT_EQ(framed(port), reply.substr(8));
    EXPECT_GT(std::stoi(port), 0);

    std::string local = "tcp:" + port;
    // Each listing line is the serial, the local spec and the remote spec, ending in a line feed.
    EXPECT_EQ(okay("fwd-2 " + local + " tcp:8080\n"), exchange("host:list-forward"));
    EXPECT_EQ(fail("cannot rebind existing socket"),
              exchange("host:forward:norebind:" + local + ";tcp:9000"));
    // Rebinding without "norebind:" retargets and resolves no new port.
    EXPECT_EQ("OKAYOKAY", exchange("host:forward:" + local + ";tcp:9000"));
    EXPECT_EQ(okay("fwd-2 " + local + " tcp:9000\n"), exchange("host:list-forward"));
    EXPECT_EQ("OKAYOKAY", exchange("host:killforward:" + local));
    // The listing is empty again once the forward is removed.
    EXPECT_EQ("OKAY0000", exchange("host:list-forward"));
}

// A listener without a device (as the device side keeps for its reverse
// tunnels) or whose device has no serial is listed as "(reverse)".
TEST_F(SmartSocketTest, ListenersWithoutASerialAreListedAsReverse) {
    // Registered with an empty serial.
    atransport* unnamed = add_transport("", kCsDevice);
    int first = 0;
    int second = 0;
    std::string error;
    // Runs on the loop thread and writes the port bound for "tcp:0" into first, and below into
    // second.
    ASSERT_EQ(INSTALL_STATUS_OK, loop_.run([&] {
        return add_listener("tcp:0", "tcp:7000", nullptr, 0, &first, &error);
    })) << error;
    ASSERT_EQ(INSTALL_STATUS_OK, loop_.run([&] {
        return add_listener("tcp:0", "localabstract:x", unnamed, 0, &second, &error);
    })) << error;
    // Both lines show the bound ports, in the order the listeners were added.
    EXPECT_EQ(okay(StringPrintf("(reverse) tcp:%d tcp:7000\n(reverse) tcp:%d localabstract:x\n",
                                first, second)),
              exchange("host:list-forward"));
}

TEST_F(SmartSocketTest, ForwardsCannotTakeTheServerPortOrInheritedDescriptors) {
    add_transport("fwd-3", kCsDevice);
    int port = 0;
    std::string error;
    // A listener whose target is the smart socket, the kind of port on which the server accepts
    // clients.
    ASSERT_EQ(INSTALL_STATUS_OK, loop_.run([&] {
        return add_listener("tcp:0", kSmartSocketTarget, nullptr, 0, &port, &error);
    })) << error;

    std::string smart = "tcp:" + std::to_string(port);
    // This listener is not counted as a forward, so killforward cannot find it, and forwarding
    // from its address fails with "internal error".
    EXPECT_EQ(fail("listener '" + smart + "' not found"), exchange("host:killforward:" + smart));
    EXPECT_EQ(fail("internal error"), exchange("host:forward:" + smart + ";tcp:1"));

    // An "acceptfd:" local spec is refused for forwards.
    EXPECT_EQ(fail("cannot bind listener: acceptfd is only allowed for the server's own listener"),
              exchange("host:forward:acceptfd:0;tcp:1"));
}

TEST_F(SmartSocketTest, ForwardToALocalPathNeverReplacesAFile) {
    add_transport("fwd-4", kCsDevice);
    char dir_template[] = "/tmp/vistle-fwd-XXXXXX";  // short: socket paths are limited
    // mkdtemp creates the directory and fills in the Xs in place.
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    const std::string dir = dir_template;
    const std::string precious = dir + "/precious";
    ASSERT_TRUE(android::base::WriteStringToFile("keep me", precious));

    // Both kinds of local path are refused when a regular file is already there, and the file
    // keeps its content.
    for (const char* kind : {"local:", "localfilesystem:"}) {
        EXPECT_EQ(fail("cannot bind listener: refusing to replace '" + precious +
                       "': not a socket"),
                  exchange("host:forward:" + std::string(kind) + precious + ";tcp:1"));
    }
    std::string content;
    ASSERT_TRUE(android::base::ReadFileToString(precious, &content));
    EXPECT_EQ("keep me", content);

    // A path where nothing is yet takes the forward.
    const std::string fresh = "local:" + dir + "/fresh";
    // For a path listener no port text follows the two OKAYs.
    EXPECT_EQ("OKAYOKAY", exchange("host:forward:" + fresh + ";tcp:1"));
    EXPECT_EQ("OKAYOKAY", exchange("host:killforward:" + fresh));
    // Removes the socket file if it is still there, then the file, so that rmdir finds the
    // directory empty.
    unlink((dir + "/fresh").c_str());
    unlink(precious.c_str());
    rmdir(dir.c_str());
}

// The host sends OKAY first, and then the waiting thread writes its own reply. "any-disconnect"
// ends at once, and malformed specs get the same FAIL the service gives when run alone.
TEST_F(SmartSocketTest, WaitForServicesAnswerThroughTheirThread) {
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
            {"host:wait-for-any-disconnect", "OKAYOKAY"},
            {"host:wait-for-any", "OKAY" + fail("short wait-for-: any")},
            {"host:wait-for-foo-device", "OKAY" + fail("bad wait-for- transport: foo-device")},
            {"host:wait-for-usb-foo", "OKAY" + fail("bad wait-for- state: usb-foo")},
            {"host:wait-for-local-device-foo",
             "OKAY" + fail("bad wait-for- state: local-device-foo")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply, exchange(c.request)) << c.request;
    }
}

TEST_F(SmartSocketTest, WaitForDeviceAnswersOnceTheDeviceIsThere) {
    unique_fd client = connect_client();
    ASSERT_TRUE(write_all(client.get(), framed("host:wait-for-any-device")));
    // The first OKAY comes before any device exists. The second comes only after a device
    // transport is added, followed by the close.
    EXPECT_EQ("OKAY", read_exactly(client.get(), 4));
    add_transport("late-1", kCsDevice);
    EXPECT_EQ("OKAY", read_until_eof(client.get()));

    // With a serial prefix the wait is for that device only.
    add_transport("late-2", kCsRecovery);
    EXPECT_EQ("OKAYOKAY", exchange("host-serial:late-2:wait-for-any-recovery"));
    EXPECT_EQ("OKAYOKAY", exchange("host-serial:late-2:wait-for-any-device-recovery"));
}

TEST_F(SmartSocketTest, ClientSendingDataWhileWaitingEndsTheWait) {
    unique_fd client = connect_client();
    ASSERT_TRUE(write_all(client.get(), framed("host:wait-for-local-device")));
    EXPECT_EQ("OKAY", read_exactly(client.get(), 4));
    // Any byte from the client during the wait ends it; with no emulator present, the reply is the
    // FAIL shown.
    ASSERT_TRUE(write_all(client.get(), "x"));
    EXPECT_EQ(fail("no emulators found"), read_until_eof(client.get()));
}

// Connect failures come back as OKAY with the message framed, not as FAIL.
TEST_F(SmartSocketTest, ConnectAndPairAnswerWithOneFramedText) {
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
            {"host:connect:emu:0,5555", okay("Invalid port numbers: 0,5555")},
            {"host:connect:emu:5554", okay("unable to parse '5554' as <console port>,<adb port>")},
            {"host:connect:emu:1,2,3", okay("unable to parse '1,2,3' as <console port>,<adb port>")},
            {"host:connect:emu:-1,5555", okay("Invalid port numbers: -1,5555")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply, exchange(c.request)) << c.request;
    }
    // Only OKAY and the presence of some text after it are checked, because the message depends on
    // the local system.
    std::string reply = exchange("host:connect:127.0.0.1:1");
    EXPECT_EQ("OKAY", reply.substr(0, 4)) << reply;
    EXPECT_GT(reply.size(), 8u);
    reply = exchange("host:pair:123456:127.0.0.1:1");
    EXPECT_EQ("OKAY", reply.substr(0, 4)) << reply;
    EXPECT_GT(reply.size(), 8u);
}

TEST_F(SmartSocketTest, TrackDevicesIsAStreamOfItsOwn) {
    unique_fd client = connect_client();
    ASSERT_TRUE(write_all(client.get(), framed("host:track-devices")));
    // The first update is an empty list, and the stream stays open, so only eight bytes are read.
    EXPECT_EQ("OKAY0000", read_exactly(client.get(), 8));
}

TEST_F(SmartSocketTest, PipelinedRequestAfterTransportSelectionIsServed) {
    add_transport("pipe-1", kCsDevice);
    unique_fd client = connect_client();
    // Both requests go out in one write, and the second is taken from the same buffer after the
    // selection.
    ASSERT_TRUE(write_all(client.get(), framed("host:transport-any") + framed("host:get-state")));
    EXPECT_EQ("OKAY" + okay("device"), read_until_eof(client.get()));
}

TEST_F(SmartSocketTest, RejectedKillKeepsTheServerRunning) {
    // The flag applies to the whole process, and after a refused kill the same server still
    // answers.
    set_reject_kill_server(true);
    EXPECT_EQ(fail("kill-server rejected by remote server"), exchange("host:kill"));
    EXPECT_EQ("OKAY00040029", exchange("host:version"));
}

// Uses its own loop rather than the fixture's, because the kill ends the loop thread.
TEST(SmartSocketKill, KillAnswersOkayThenClosesClientAndPortAndEndsTheLoop) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    EventLoopThread loop;
    int port = 0;
    std::string error;
    ASSERT_EQ(INSTALL_STATUS_OK, loop.run([&] {
        return add_listener("tcp:0", kSmartSocketTarget, nullptr, 0, &port, &error);
    })) << error;

    auto [server, client] = make_socket_pair();
    loop.run([&server = server] {
        asocket* local = make_local_socket(std::move(server));
        connect_listener_to_smart_socket(local);
    });
    ASSERT_TRUE(write_all(client.get(), framed("host:kill")));
    // The client sees OKAY and then end of stream.
    EXPECT_EQ("OKAY", read_until_eof(client.get()));

    // The loop thread has ended and the server port refuses.
    std::string task_path = "/proc/self/task/" + std::to_string(loop.tid());
    // The loop thread's task entry disappears once that thread has exited.
    EXPECT_TRUE(eventually([&] { return access(task_path.c_str(), F_OK) != 0; }));
    unique_fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(-1, connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    // errno is read right after the failed connect, before any other call can change it.
    EXPECT_EQ(ECONNREFUSED, errno);
}

}  // namespace
