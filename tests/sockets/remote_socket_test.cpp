// Remote sockets, device streams and flow control, against a transport whose
// connection records the packets it is given instead of sending them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/connection.h"
#include "adb/packet.h"
#include "adb/smart_socket.h"
#include "adb/socket.h"
#include "adb/transport.h"
#include "loop_helpers.h"

namespace {

struct SentPacket {
    uint32_t command;
    uint32_t arg0;
    uint32_t arg1;
    std::string payload;
};

class RecordingConnection : public Connection {
  public:
    bool Write(std::unique_ptr<apacket> packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(packet->msg.data_length, packet->payload.size());
        sent_.push_back({packet->msg.command, packet->msg.arg0, packet->msg.arg1,
                         std::string(packet->payload.data(), packet->payload.size())});
        return true;
    }
    void Start() override {}
    void Stop() override {}
    bool DoTlsHandshake(RSA*, std::string*) override { return false; }

    std::vector<SentPacket> sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::vector<SentPacket> sent_;
};

std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('A' + (i * 5) % 26);
    return data;
}

class RemoteSocketTest : public ::testing::Test {
  protected:
    RemoteSocketTest() : transport_(nullptr, kCsDevice) {
        transport_.serial = "rec-1";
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
        EXPECT_EQ(1, r->enqueue(r, block_of("data")));
        r->ready(r);
        r->shutdown(r);
        // Closing sends nothing more and closes the peer.
        r->close(r);
    });
    std::vector<SentPacket> packets = sent();
    ASSERT_EQ(3u, packets.size());
    EXPECT_EQ(static_cast<uint32_t>(A_WRTE), packets[0].command);
    EXPECT_EQ(7u, packets[0].arg0);
    EXPECT_EQ(42u, packets[0].arg1);
    EXPECT_EQ("data", packets[0].payload);
    EXPECT_EQ(static_cast<uint32_t>(A_OKAY), packets[1].command);
    EXPECT_EQ(7u, packets[1].arg0);
    EXPECT_EQ(42u, packets[1].arg1);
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
        Block huge(MAX_PACKET_PAYLOAD + 1);
        EXPECT_EQ(-1, r->enqueue(r, std::move(huge)));
        local.peer = nullptr;
        r->peer = nullptr;
        r->close(r);
    });
    std::vector<SentPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(static_cast<uint32_t>(A_CLSE), packets[0].command);
    EXPECT_EQ(0u, packets[0].arg0);
    EXPECT_EQ(9u, packets[0].arg1);
}

TEST_F(RemoteSocketTest, ConnectToRemoteSendsOpenWithTheDestinationAndANulByte) {
    auto [server, client] = make_socket_pair();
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
    const std::string b = pattern(4096).substr(7) + "1234567";
    // More than a payload, so that one payload of it is held when the client
    // goes and the rest is still unread.
    const std::string c = pattern(10000).substr(3) + "end";

    ASSERT_TRUE(write_all(client.get(), a));
    ASSERT_TRUE(eventually([&] { return sent().size() == 1; }));
    ASSERT_TRUE(write_all(client.get(), b));
    ASSERT_TRUE(eventually([&] { return unread_by_server(client.get()) == 0; }));
    loop_.run([] {});
    EXPECT_EQ(1u, sent().size());

    loop_.run([&] { s->ready(s); });  // the device's A_OKAY
    ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
    ASSERT_TRUE(write_all(client.get(), c));
    ASSERT_TRUE(eventually([&] { return loop_.run([&] { return s->held_input.size() == 4096; }); }));
    loop_.run([] {});
    EXPECT_EQ(2u, sent().size());

    client.reset();
    ASSERT_TRUE(eventually([&] { return last_sent().command == A_CLSE; }));
    std::vector<SentPacket> packets = sent();
    ASSERT_GE(packets.size(), 4u);
    std::string delivered;
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        EXPECT_EQ(static_cast<uint32_t>(A_WRTE), packets[i].command);
        delivered += packets[i].payload;
    }
    EXPECT_TRUE(a + b + c == delivered);
}

TEST_F(RemoteSocketTest, DeviceToClientAcknowledgesOnlyOnceTheClientHasTheData) {
    auto [server, client] = make_socket_pair();
    int size = 4096;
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
    EXPECT_TRUE(sent().empty());

    EXPECT_EQ(data, read_exactly(client.get(), data.size()));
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
    EXPECT_EQ(id, packets[0].arg0);
    EXPECT_EQ(55u, packets[0].arg1);
    EXPECT_EQ("", read_until_eof(client.get()));
}

TEST_F(RemoteSocketTest, DeviceServiceRequestOpensAStreamAndAnswersWhenTheDeviceDoes) {
    {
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
        ASSERT_TRUE(write_all(client.get(), android::base::StringPrintf("%04zx", request.size()) +
                                                    request + "0008shell:ls"));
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
                link_peers(local, make_remote_socket(77, &transport_));
                local->ready(local);
            });
            EXPECT_EQ("OKAY", read_exactly(client.get(), 4));
            ASSERT_TRUE(write_all(client.get(), "ping"));
            ASSERT_TRUE(eventually([&] { return last_sent().command == A_WRTE; }));
            EXPECT_EQ("ping", last_sent().payload);
            EXPECT_EQ(77u, last_sent().arg1);
            loop_.run([&] {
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
            EXPECT_EQ("FAIL0006closed", read_until_eof(client.get()));
        }
    }
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    transport_list.remove(&transport_);
}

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

    EXPECT_NE(nullptr, loop_.run([&] { return make_service_socket("tcp:" + port, &transport_); }));
    EXPECT_NE(nullptr, loop_.run([&] {
        return make_service_socket("tcp:localhost:" + port, &transport_);
    }));
    for (const char* name : {"shell:ls", "tcp:10.255.255.1:9", "tcp:example.invalid:80",
                             "local:/tmp/nothing-here", "localfilesystem:/tmp/nothing-here",
                             "localabstract:x", "acceptfd:0"}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(nullptr, loop_.run([&] { return make_service_socket(name, &transport_); }))
                << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << name;
    }
}

}  // namespace
