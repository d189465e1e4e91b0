// Remote sockets, device streams and flow control, against a transport whose
// connection records the packets it is given instead of sending them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/connection.h"
#include "adb/packet.h"
#include "adb/packet_path.h"
#include "adb/reverse_tunnels.h"
#include "adb/service_connect.h"
#include "adb/smart_socket.h"
#include "adb/socket.h"
#include "adb/transport.h"
#include "loop_helpers.h"

namespace {

// A copy of one written packet's command, both arguments and payload.
struct SentPacket {
    uint32_t command;
    uint32_t arg0;
    uint32_t arg1;
    std::string payload;
};

class RecordingConnection : public Connection {
  public:
    // The mutex is needed because packets are written on the loop thread while the test thread
    // reads them through sent().
    bool Write(std::unique_ptr<apacket> packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every packet's declared length must match its payload size.
        EXPECT_EQ(packet->msg.data_length, packet->payload.size());
        sent_.push_back({packet->msg.command, packet->msg.arg0, packet->msg.arg1,
                         std::string(packet->payload.data(), packet->payload.size())});
        return true;
    }
    void Start() override {}
    void Stop() override {}
    bool DoTlsHandshake(RSA*, std::string*) override { return false; }

    // Returns a copy taken under the lock, so callers can iterate without holding it.
    std::vector<SentPacket> sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::vector<SentPacket> sent_;
};

// Uppercase letters with step 5: i=0 gives 'A', i=1 'F', i=6 gives 30 mod 26 = 4, 'E'.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('A' + (i * 5) % 26);
    return data;
}

class RemoteSocketTest : public ::testing::Test {
  protected:
    RemoteSocketTest() : transport_(nullptr, kCsDevice) {
        transport_.serial = "rec-1";
        // The transport hands every packet to the recording connection instead of any device.
        transport_.SetConnection(connection_);
        // Packets are sent as the connected protocol version does (no checksum).
        transport_.protocol_version = A_PROTOCOL_VERSION;
    }

    std::vector<SentPacket> sent() { return connection_->sent(); }

    // The last packet sent, or an empty record when there was none.
    SentPacket last_sent() {
        std::vector<SentPacket> packets = sent();
        return packets.empty() ? SentPacket{} : packets.back();
    }

    std::shared_ptr<RecordingConnection> connection_ = std::make_shared<RecordingConnection>();
    atransport transport_;
    // Declared last, the loop is destroyed first, so its thread has stopped before any task could
    // reach the transport or the connection.
    EventLoopThread loop_;
};

TEST_F(RemoteSocketTest, OperationsBecomePackets) {
    FakePeer local;
    local.id = 7;
    loop_.run([&] {
        asocket* r = make_remote_socket(42, &transport_);
        EXPECT_EQ(42u, r->id);
        EXPECT_EQ(&transport_, r->transport);
        link_peers(r, &local);
        // The remote socket returns 1: more data waits for the device's A_OKAY.
        EXPECT_EQ(1, r->enqueue(r, block_of("data")));
        r->ready(r);
        r->shutdown(r);
        // Closing sends nothing more and closes the peer.
        r->close(r);
    });
    std::vector<SentPacket> packets = sent();
    ASSERT_EQ(3u, packets.size());
    // Each packet names the local peer's id 7 in arg0 and the remote id 42 in arg1.
    EXPECT_EQ(static_cast<uint32_t>(A_WRTE), packets[0].command);
    EXPECT_EQ(7u, packets[0].arg0);
    EXPECT_EQ(42u, packets[0].arg1);
    EXPECT_EQ("data", packets[0].payload);
    EXPECT_EQ(static_cast<uint32_t>(A_OKAY), packets[1].command);
    EXPECT_EQ(7u, packets[1].arg0);
    EXPECT_EQ(42u, packets[1].arg1);
    // Shutdown sends A_CLSE, and the close that follows sends no second one.
    EXPECT_EQ(static_cast<uint32_t>(A_CLSE), packets[2].command);
    EXPECT_EQ(7u, packets[2].arg0);
    EXPECT_EQ(42u, packets[2].arg1);
    EXPECT_EQ(1, local.close_calls);
    EXPECT_EQ(nullptr, local.peer);
}

TEST_F(RemoteSocketTest, ShutdownWithoutPeerAndOversizedDataArePlainRules) {
    FakePeer local;
    local.id = 3;
    loop_.run([&] {
        asocket* r = make_remote_socket(9, &transport_);
        r->shutdown(r);
        link_peers(r, &local);
        // One byte over MAX_PACKET_PAYLOAD is refused with -1 and sends nothing.
        Block huge(MAX_PACKET_PAYLOAD + 1);
        EXPECT_EQ(-1, r->enqueue(r, std::move(huge)));
        // Unlinking by hand keeps close from calling into the FakePeer.
        local.peer = nullptr;
        r->peer = nullptr;
        r->close(r);
    });
    std::vector<SentPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(static_cast<uint32_t>(A_CLSE), packets[0].command);
    // The single A_CLSE carries local id 0, since no peer was linked when it went out.
    EXPECT_EQ(0u, packets[0].arg0);
    EXPECT_EQ(9u, packets[0].arg1);
}

TEST_F(RemoteSocketTest, ConnectToRemoteSendsOpenWithTheDestinationAndANulByte) {
    auto [server, client] = make_socket_pair();
    // The structured binding is captured through an init-capture, because a lambda cannot capture
    // a structured binding directly before C++20.
    unsigned id = loop_.run([&server = server, this] {
        asocket* s = make_local_socket(std::move(server));
        s->transport = &transport_;
        connect_to_remote(s, "shell:ls");
        return s->id;
    });
    std::vector<SentPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(static_cast<uint32_t>(A_OPEN), packets[0].command);
    EXPECT_EQ(id, packets[0].arg0);
    // arg1 is 0 because the device has not assigned a remote id yet.
    EXPECT_EQ(0u, packets[0].arg1);
    EXPECT_EQ(std::string("shell:ls") + '\0', packets[0].payload);
}

TEST_F(RemoteSocketTest, DestinationLongerThanTheDeviceTakesClosesTheStream) {
    transport_.max_payload = 16;
    auto [server, client] = make_socket_pair();
    unsigned id = loop_.run([&server = server, this] {
        asocket* s = make_local_socket(std::move(server));
        s->transport = &transport_;
        unsigned local_id = s->id;
        // 16 bytes plus the NUL make 17, one more than the transport's limit of 16, so no A_OPEN
        // is sent and the local socket is closed.
        connect_to_remote(s, std::string(16, 'x'));  // 17 bytes with the NUL
        return local_id;
    });
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(nullptr, loop_.run([&] { return lookup_local_socket(id, 0); }));
    EXPECT_EQ("", read_until_eof(client.get()));
}

TEST_F(RemoteSocketTest, ClientToDeviceHasAtMostOneWriteOutstanding) {
    transport_.max_payload = 4096;
    auto [server, client] = make_socket_pair();
    asocket* s = loop_.run([&server = server, this] {
        asocket* local = make_local_socket(std::move(server));
        asocket* r = make_remote_socket(99, &transport_);
        link_peers(local, r);
        local->ready(local);
        return local;
    });

    const std::string data = pattern(20000);
    ASSERT_TRUE(write_all(client.get(), data));

    std::string delivered;
    size_t acknowledged = 0;
    // Each round waits for exactly one new A_WRTE, then acts as the device's A_OKAY; 20000 bytes
    // at 4096 per payload take at least 5 rounds (4 x 4096 = 16384, leaving 3616).
    while (delivered.size() < data.size()) {
        ASSERT_TRUE(eventually([&] { return sent().size() == acknowledged + 1; }))
                << "after " << delivered.size() << " bytes";
        // Nothing more leaves until the device acknowledges.
        loop_.run([] {});
        std::vector<SentPacket> packets = sent();
        ASSERT_EQ(acknowledged + 1, packets.size());
        const SentPacket& p = packets.back();
        EXPECT_EQ(static_cast<uint32_t>(A_WRTE), p.command);
        EXPECT_EQ(s->id, p.arg0);
        EXPECT_EQ(99u, p.arg1);
        // No payload exceeds the transport's limit of 4096.
        EXPECT_LE(p.payload.size(), 4096u);
        delivered += p.payload;
        ++acknowledged;
        loop_.run([&] { s->ready(s); });  // the device's A_OKAY
    }
    EXPECT_EQ(data, delivered);
}

// Bytes the client wrote that the server has not read yet.
int unread_by_server(int client_fd) {
    int queued = -1;
    // SIOCOUTQ on the client end reports bytes not yet read by the server; a failing ioctl gives
    // -1.
    return ioctl(client_fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// While the device has not acknowledged a payload, the next one is read
// ahead; it leaves on the acknowledgement, even when the client sends nothing
// more, and at the client's end nothing held is lost.
TEST_F(RemoteSocketTest, APayloadReadAheadLeavesOnTheAcknowledgementAndIsNotLostAtTheEnd) {
    transport_.max_payload = 4096;
    auto [server, client] = make_socket_pair();
    asocket* s = loop_.run([&server = server, this] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, make_remote_socket(99, &transport_));
        local->ready(local);
        return local;
    });
    const std::string a = pattern(4096);
    // b is shifted by 7 and padded back to 4096 bytes, so that a swap or repeat of payloads
    // changes the result.
    const std::string b = pattern(4096).substr(7) + "1234567";
    // More than a payload, so that one payload of it is held when the client
    // goes and the rest is still unread.
    const std::string c = pattern(10000).substr(3) + "end";

    ASSERT_TRUE(write_all(client.get(), a));
    ASSERT_TRUE(eventually([&] { return sent().size() == 1; }));
    ASSERT_TRUE(write_all(client.get(), b));
    // The server has read all of b although the device has not acknowledged a, yet no second
    // packet follows.
    ASSERT_TRUE(eventually([&] { return unread_by_server(client.get()) == 0; }));
    loop_.run([] {});
    EXPECT_EQ(1u, sent().size());

    // The acknowledgement releases the held payload even though the client sends nothing more.
    loop_.run([&] { s->ready(s); });  // the device's A_OKAY
    ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
    ASSERT_TRUE(write_all(client.get(), c));
    // While the second payload is unacknowledged, one payload of c is read ahead and held.
    ASSERT_TRUE(eventually([&] { return loop_.run([&] { return s->held_input.size() == 4096; }); }));
    loop_.run([] {});
    EXPECT_EQ(2u, sent().size());

    // The client leaves with a payload held and the rest of c unread; all of it must still go out
    // before A_CLSE.
    client.reset();
    ASSERT_TRUE(eventually([&] { return last_sent().command == A_CLSE; }));
    std::vector<SentPacket> packets = sent();
    ASSERT_GE(packets.size(), 4u);
    std::string delivered;
    // Every packet but the final A_CLSE must be a write.
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        EXPECT_EQ(static_cast<uint32_t>(A_WRTE), packets[i].command);
        delivered += packets[i].payload;
    }
    // EXPECT_TRUE compares without printing the 18 KB strings on failure.
    EXPECT_TRUE(a + b + c == delivered);
}

TEST_F(RemoteSocketTest, DeviceToClientAcknowledgesOnlyOnceTheClientHasTheData) {
    auto [server, client] = make_socket_pair();
    int size = 4096;
    // Small buffers keep the 256 KiB block from being written in one go.
    setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    asocket* s = loop_.run([&server = server, this] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, make_remote_socket(99, &transport_));
        return local;
    });
    // The socket belongs to the loop thread, which may free it once it closes.
    unsigned local_id = loop_.run([&] { return s->id; });

    const std::string data = pattern(256 * 1024);
    // What the packet path does with a device's A_WRTE: a result of 1 means
    // no A_OKAY yet.
    EXPECT_EQ(1, loop_.run([&] { return s->enqueue(s, block_of(data)); }));
    loop_.run([] {});
    // While data is still queued for the client, no A_OKAY goes back to the device.
    EXPECT_TRUE(sent().empty());

    EXPECT_EQ(data, read_exactly(client.get(), data.size()));
    // Once the client has read every byte, the A_OKAY follows, naming the local id and the remote
    // 99.
    ASSERT_TRUE(eventually([&] { return sent().size() == 1; }));
    SentPacket okay = sent()[0];
    EXPECT_EQ(static_cast<uint32_t>(A_OKAY), okay.command);
    EXPECT_EQ(local_id, okay.arg0);
    EXPECT_EQ(99u, okay.arg1);
}

TEST_F(RemoteSocketTest, StreamClosedByTheDeviceIsAnsweredWithCloseAndEndsTheClient) {
    auto [server, client] = make_socket_pair();
    unsigned id = loop_.run([&server = server, this] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, make_remote_socket(55, &transport_));
        unsigned local_id = local->id;
        local->close(local);  // what the packet path does on the device's A_CLSE
        return local_id;
    });
    std::vector<SentPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(static_cast<uint32_t>(A_CLSE), packets[0].command);
    // The answering A_CLSE names the local id and the device's 55.
    EXPECT_EQ(id, packets[0].arg0);
    EXPECT_EQ(55u, packets[0].arg1);
    EXPECT_EQ("", read_until_eof(client.get()));
}

TEST_F(RemoteSocketTest, DeviceServiceRequestOpensAStreamAndAnswersWhenTheDeviceDoes) {
    {
        // The transport is put in the global list under transport_lock so that a request for any
        // transport finds it; it is removed at the end.
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        transport_list.push_front(&transport_);
    }
    for (bool accepted : {true, false}) {
        auto [server, client] = make_socket_pair();
        unsigned id = loop_.run([&server = server] {
            asocket* local = make_local_socket(std::move(server));
            connect_listener_to_smart_socket(local);
            return local->id;
        });
        std::string request = "host:transport-any";
        // Each request carries a four-hex-digit length: "host:transport-any" is 18 bytes, so its
        // prefix is "0012", and "shell:ls" is 8, hence "0008".
        ASSERT_TRUE(write_all(client.get(), android::base::StringPrintf("%04zx", request.size()) +
                                                    request + "0008shell:ls"));
        // This first OKAY answers the transport selection.
        EXPECT_EQ("OKAY", read_exactly(client.get(), 4));
        ASSERT_TRUE(eventually([&] {
            return last_sent().command == A_OPEN && last_sent().arg0 == id;
        }));
        EXPECT_EQ(std::string("shell:ls") + '\0', last_sent().payload);

        if (accepted) {
            // The device's A_OKAY: a remote socket becomes the peer, then ready.
            loop_.run([&] {
                asocket* local = lookup_local_socket(id, 0);
                ASSERT_NE(nullptr, local);
                // The remote socket with id 77 stands for the device's stream.
                link_peers(local, make_remote_socket(77, &transport_));
                local->ready(local);
            });
            // The second OKAY tells the client that the device opened the stream.
            EXPECT_EQ("OKAY", read_exactly(client.get(), 4));
            ASSERT_TRUE(write_all(client.get(), "ping"));
            ASSERT_TRUE(eventually([&] { return last_sent().command == A_WRTE; }));
            EXPECT_EQ("ping", last_sent().payload);
            EXPECT_EQ(77u, last_sent().arg1);
            loop_.run([&] {
                // With the remote linked, a lookup naming peer 77 now matches.
                asocket* local = lookup_local_socket(id, 77);
                ASSERT_NE(nullptr, local);
                EXPECT_EQ(0, local->enqueue(local, block_of("pong")));
            });
            EXPECT_EQ("pong", read_exactly(client.get(), 4));
            client.reset();
            ASSERT_TRUE(eventually([&] { return last_sent().command == A_CLSE; }));
        } else {
            // The device's A_CLSE before any A_OKAY.
            loop_.run([&] {
                asocket* local = lookup_local_socket(id, 0);
                ASSERT_NE(nullptr, local);
                local->close(local);
            });
            // A close before any A_OKAY gives the client FAIL with a length-prefixed reason:
            // "0006" for the six bytes of "closed".
            EXPECT_EQ("FAIL0006closed", read_until_eof(client.get()));
        }
    }
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    transport_list.remove(&transport_);
}

// The device's OPEN of name for its stream remote_id.
apacket* open_packet(unsigned remote_id, const std::string& name) {
    apacket* p = alloc_apacket();
    p->msg.command = A_OPEN;
    p->msg.arg0 = remote_id;
    p->msg.arg1 = 0;
    p->payload = block_of(name + '\0');
    // The header length is set from the payload, name plus its NUL.
    p->msg.data_length = p->payload.size();
    return p;
}

// What a connect for a device's open ended with, filled on the loop thread.
struct ConnectOutcome {
    std::atomic<bool> ended{false};
    std::atomic<bool> connected{false};
    // As every TCP connection of the host: keep-alive on, Nagle off.
    std::atomic<bool> keepalive{false};
    std::atomic<bool> nodelay{false};
};

bool socket_option_on(int fd, int level, int name) {
    int value = 0;
    socklen_t length = sizeof(value);
    // True only when getsockopt succeeds and the option is nonzero.
    return getsockopt(fd, level, name, &value, &length) == 0 && value != 0;
}

std::shared_ptr<ConnectOutcome> start_connect(EventLoopThread& loop, const std::string& name,
                                              atransport* t) {
    // The callback holds its own reference, so the outcome stays alive whenever the callback runs.
    auto outcome = std::make_shared<ConnectOutcome>();
    // run returns once start_service_connect has returned, not when the connect ends.
    loop.run([&] {
        start_service_connect(name, t, [outcome](unique_fd fd) {
            outcome->connected = fd.ok();
            if (fd.ok()) {
                outcome->keepalive = socket_option_on(fd.get(), SOL_SOCKET, SO_KEEPALIVE);
                outcome->nodelay = socket_option_on(fd.get(), IPPROTO_TCP, TCP_NODELAY);
            }
            outcome->ended = true;
        });
    });
    return outcome;
}

// A loopback listener whose accept queue one connection fills: a further
// connect's SYN is dropped and retried by the system until the queue has
// room.
struct FullQueueListener {
    unique_fd listener;
    unique_fd filler;
    int port = 0;

    FullQueueListener() {
        listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        // A backlog of 0, together with the filler's completed connect, leaves no room for
        // another.
        EXPECT_EQ(0, listen(listener.get(), 0));
        socklen_t len = sizeof(addr);
        EXPECT_EQ(0, getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len));
        // The address was bound with port 0, so getsockname supplies the port chosen for it.
        port = ntohs(addr.sin_port);
        filler.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(0, connect(filler.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    }
};

TEST_F(RemoteSocketTest, DevicesMayOpenOnlyLoopbackTcpPorts) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    unique_fd listener_fd(listener);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    std::string port = std::to_string(ntohs(addr.sin_port));

    // Both loopback forms connect, with keep-alive and no Nagle delay on the new descriptor.
    for (const std::string& name : {"tcp:" + port, "tcp:localhost:" + port}) {
        auto outcome = start_connect(loop_, name, &transport_);
        ASSERT_TRUE(eventually([&] { return outcome->ended.load(); })) << name;
        EXPECT_TRUE(outcome->connected) << name;
        EXPECT_TRUE(outcome->keepalive) << name;
        EXPECT_TRUE(outcome->nodelay) << name;
    }
    // None of these names a loopback TCP port, so each is turned down.
    for (const char* name : {"shell:ls", "tcp:10.255.255.1:9", "tcp:example.invalid:80",
                             "local:/tmp/nothing-here", "localfilesystem:/tmp/nothing-here",
                             "localabstract:x", "acceptfd:0"}) {
        // Refused before any connect starts: the outcome is there at once.
        auto outcome = start_connect(loop_, name, &transport_);
        EXPECT_TRUE(outcome->ended) << name;
        EXPECT_FALSE(outcome->connected) << name;
    }
    // Refused names leave nothing pending.
    EXPECT_EQ(0u, loop_.run([] { return pending_service_connect_count(); }));
}

// The device's OPEN of a host port whose accept queue stays full: the loop
// goes on serving while the connect waits, and only that stream fails, with
// CLOSE, once the bound has passed; the device hears nothing before.
TEST_F(RemoteSocketTest, DeviceOpenOfAFullPortWaitsOffTheLoopAndFailsAloneAfterTheBound) {
    FullQueueListener full;
    std::string name = "tcp:" + std::to_string(full.port);
    transport_.online = true;
    // Records a reverse forward to this port, which the device's OPEN below then names.
    note_reverse_tunnel_request(&transport_, "reverse:forward:localabstract:x;" + name);
    constexpr auto kBound = 1500ms;
    // A short bound of 1.5 s keeps the wait brief; it is restored at the end.
    set_service_connect_bound_for_testing(kBound);

    auto start = std::chrono::steady_clock::now();
    loop_.run([&] { handle_packet(open_packet(31, name), &transport_); });
    // Many rounds of the loop while the connect waits, each answered at once.
    for (int i = 0; i < 5; ++i) {
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(1u, loop_.run([] { return pending_service_connect_count(); }));
        // Each round trip finishing within a second shows the connect is not blocking the loop.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    }
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(eventually([&] { return !sent().empty(); }));
    // The A_CLSE comes no earlier than the bound, less 100 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kBound - 100ms);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(static_cast<uint32_t>(A_CLSE), last_sent().command);
    // arg0 is 0 because no local socket was made for the stream.
    EXPECT_EQ(0u, last_sent().arg0);
    EXPECT_EQ(31u, last_sent().arg1);
    EXPECT_EQ(0u, loop_.run([] { return pending_service_connect_count(); }));

    // Restores the 8000 ms bound and removes the forward, so later tests start clean.
    set_service_connect_bound_for_testing(8000ms);
    loop_.run([&] { note_reverse_tunnel_request(&transport_, "reverse:killforward-all"); });
}

// With the real bound: once the queue has room, a later attempt gets in and
// the device is told OKAY for a stream on that connection.
TEST_F(RemoteSocketTest, DeviceOpenOfAFullPortIsAnsweredOnceThePortAccepts) {
    FullQueueListener full;
    std::string name = "tcp:" + std::to_string(full.port);
    transport_.online = true;
    note_reverse_tunnel_request(&transport_, "reverse:forward:localabstract:x;" + name);

    loop_.run([&] { handle_packet(open_packet(32, name), &transport_); });
    EXPECT_EQ(1u, loop_.run([] { return pending_service_connect_count(); }));
    EXPECT_TRUE(sent().empty());

    // Accepting the filler frees the queue; the system's retry of our connect then lands and is
    // accepted second.
    unique_fd queued(accept4(full.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(queued.ok());
    unique_fd ours(accept4(full.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(ours.ok());
    // The 10 s window leaves time for the system's retry of the dropped connect.
    ASSERT_TRUE(eventually([&] { return !sent().empty(); }, 10000ms));
    EXPECT_EQ(static_cast<uint32_t>(A_OKAY), last_sent().command);
    EXPECT_EQ(32u, last_sent().arg1);
    // The local id comes from the A_OKAY's arg0, and the lookup must also match the device's 32.
    unsigned local_id = last_sent().arg0;
    loop_.run([&] {
        asocket* local = lookup_local_socket(local_id, 32);
        ASSERT_NE(nullptr, local);
        EXPECT_EQ(0, local->enqueue(local, block_of("hello")));
    });
    EXPECT_EQ("hello", read_exactly(ours.get(), 5));

    loop_.run([&] {
        // Closes the stream's socket and removes the forward before the listener goes.
        close_transport_sockets(&transport_);
        note_reverse_tunnel_request(&transport_, "reverse:killforward-all");
    });
}

// A transport that goes offline takes its pending connects along: nothing is
// sent for them later and their descriptors close.
TEST_F(RemoteSocketTest, PendingConnectsEndWithTheirTransport) {
    FullQueueListener full;
    std::string name = "tcp:" + std::to_string(full.port);
    transport_.online = true;
    note_reverse_tunnel_request(&transport_, "reverse:forward:localabstract:x;" + name);
    // A 500 ms bound would fail the connect soon, so any A_CLSE it left behind would show.
    set_service_connect_bound_for_testing(500ms);

    loop_.run([&] { handle_packet(open_packet(33, name), &transport_); });
    EXPECT_EQ(1u, loop_.run([] { return pending_service_connect_count(); }));
    // Going offline drops the pending connect at once.
    loop_.run([&] { mark_transport_offline(&transport_); });
    EXPECT_EQ(0u, loop_.run([] { return pending_service_connect_count(); }));
    // Waiting 1 s, twice the bound, gives a surviving connect time to send an A_CLSE that must not
    // come.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(sent().empty());

    set_service_connect_bound_for_testing(8000ms);
    loop_.run([&] { note_reverse_tunnel_request(&transport_, "reverse:killforward-all"); });
}

}  // namespace
