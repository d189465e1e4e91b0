// The tunnel over the fixed reverse-tunnel port range; every test runs in a
// network namespace of its own (see CMakeLists.txt).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "adb/adb_tunnel.h"
#include "adb_fixture.h"
#include "support/thread_ending.h"
#include "util/net.h"

using namespace std::chrono_literals;

namespace {

// This is the default device socket name for Open. Only OverlongSocketNameRunsNoCommand passes
// another one.
const char kSocketName[] = "vistle_0000002a";
// Both bounds are inclusive. {27183, 27183} is treated as a one-port range in
// OnePortRangeThatIsTaken.
const struct vl_port_range kDefaultRange = {27183, 27199};

// Holds a port on 127.0.0.1 so that the tunnel cannot listen there.
class PortOccupant {
  public:
    // Binds and listens on the loopback port, so the tunnel's own listen or forward on that port
    // fails while this object lives.
    explicit PortOccupant(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(port);
        EXPECT_EQ(0, bind(fd_, (struct sockaddr*)&sin, sizeof(sin)));
        EXPECT_EQ(0, listen(fd_, 1));
    }
    // Closing the socket frees the port at the end of the test's scope.
    ~PortOccupant() { close(fd_); }

  private:
    int fd_;
};

class ClientAdbTunnel : public ClientAdbTest {
  protected:
    // Reinitializes the tunnel, derives the serial from the simulated device, and opens the tunnel
    // with no interruptor. Stderr is captured for the whole open, so the log holds every retry and
    // fallback message.
    bool Open(devsim::DeviceSimulator* device, struct vl_port_range range, bool force_forward,
              std::string* log = nullptr, const char* socket_name = kSocketName) {
        vl_adb_tunnel_init(&tunnel_);
        serial_ = Address(device);
        testing::internal::CaptureStderr();
        bool ok = vl_adb_tunnel_open(&tunnel_, nullptr, serial_.c_str(), socket_name, range,
                                     force_forward);
        std::string captured = testing::internal::GetCapturedStderr();
        if (log) *log = captured;
        return ok;
    }

    vl_adb_tunnel tunnel_;
    std::string serial_;
};

// For example, 27183 gives "forward:localabstract:vistle_0000002a;tcp:27183", which is the text
// the simulated device logs for a reverse request.
std::string ReverseRequest(uint16_t port) {
    return std::string("forward:localabstract:") + kSocketName + ";tcp:" + std::to_string(port);
}

// With the first port free and reverse accepted, the tunnel stays in reverse mode on 27183 and
// sends exactly one reverse request.
TEST_F(ClientAdbTunnel, ReverseTunnelCarriesTheDevicesConnection) {
    devsim::DeviceSimulator* device = StartDevice({});
    ASSERT_TRUE(Open(device, kDefaultRange, false));
    EXPECT_TRUE(tunnel_.enabled);
    EXPECT_FALSE(tunnel_.forward);
    EXPECT_EQ(27183, tunnel_.local_port);
    ASSERT_NE(VL_SOCKET_NONE, tunnel_.server_socket);
    EXPECT_EQ(std::vector<std::string>{ReverseRequest(27183)},
              device->log().Texts(devsim::log_kind::kReverse));

    // The device-side server connects: the client accepts it on the listener.
    std::string error;
    // The simulated device connects to its abstract socket, and that connection must arrive on the
    // client's listening socket.
    auto stream = device->OpenReverseStream(std::string("localabstract:") + kSocketName, &error);
    ASSERT_NE(nullptr, stream) << error;
    vl_socket accepted = vl_net_accept(tunnel_.server_socket);
    ASSERT_NE(VL_SOCKET_NONE, accepted);
    ASSERT_TRUE(stream->Write("hello"));
    char buf[5];
    // vl_net_recv_all must return all 5 bytes written on the device side.
    EXPECT_EQ(5, vl_net_recv_all(accepted, buf, sizeof(buf)));
    EXPECT_EQ("hello", std::string(buf, 5));
    vl_net_close(accepted);

    EXPECT_TRUE(vl_adb_tunnel_close(&tunnel_, nullptr, serial_.c_str(), kSocketName));
    EXPECT_FALSE(tunnel_.enabled);
    // The removal is waited for with a 10 s bound instead of being checked right away.
    EXPECT_TRUE(device->log().WaitForEntry(devsim::log_kind::kReverse,
                                           std::string("killforward:localabstract:") + kSocketName,
                                           10s));
}

TEST_F(ClientAdbTunnel, RefusedReverseFallsBackToForward) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    devsim::DeviceOptions options;
    options.refused_services = {"reverse:"};
    devsim::DeviceSimulator* device = StartDevice(options);
    std::string log;
    ASSERT_TRUE(Open(device, kDefaultRange, false, &log));
    EXPECT_TRUE(tunnel_.enabled);
    EXPECT_TRUE(tunnel_.forward);
    EXPECT_EQ(27183, tunnel_.local_port);
    EXPECT_NE(std::string::npos, log.find("WARN: 'adb reverse' failed, fallback to 'adb forward'\n"));
    // One refused attempt only: a failing command tries no further port.
    EXPECT_EQ(1u, device->log().Texts(devsim::log_kind::kRefused).size());

    // After the fallback, a forward rule from local tcp:27183 to the device socket must be listed
    // for this serial.
    CommandResult list = run_adb({"forward", "--list"});
    EXPECT_EQ(serial_ + " tcp:27183 localabstract:" + kSocketName + "\n\n", list.output);

    EXPECT_TRUE(vl_adb_tunnel_close(&tunnel_, nullptr, serial_.c_str(), kSocketName));
    // Closing a forward tunnel removes its rule, so the list is empty again.
    EXPECT_EQ("\n", run_adb({"forward", "--list"}).output);
}

TEST_F(ClientAdbTunnel, ForcedForwardSkipsReverse) {
    devsim::DeviceSimulator* device = StartDevice({});
    ASSERT_TRUE(Open(device, kDefaultRange, true));
    EXPECT_TRUE(tunnel_.forward);
    EXPECT_TRUE(device->log().Texts(devsim::log_kind::kReverse).empty());
    EXPECT_TRUE(vl_adb_tunnel_close(&tunnel_, nullptr, serial_.c_str(), kSocketName));
}

TEST_F(ClientAdbTunnel, OccupiedPortMovesToTheNextAfterRemovingTheRule) {
    devsim::DeviceSimulator* device = StartDevice({});
    // Port 27183 is held, so listening fails there. The reverse rule for 27183 must be removed
    // (killforward) before the reverse request for 27184 is sent.
    PortOccupant occupant(27183);
    std::string log;
    ASSERT_TRUE(Open(device, kDefaultRange, false, &log));
    EXPECT_FALSE(tunnel_.forward);
    EXPECT_EQ(27184, tunnel_.local_port);
    EXPECT_NE(std::string::npos, log.find("WARN: Could not listen on port 27183, retrying on 27184\n"));
    EXPECT_EQ((std::vector<std::string>{ReverseRequest(27183),
                                        std::string("killforward:localabstract:") + kSocketName,
                                        ReverseRequest(27184)}),
              device->log().Texts(devsim::log_kind::kReverse));
    EXPECT_TRUE(vl_adb_tunnel_close(&tunnel_, nullptr, serial_.c_str(), kSocketName));
}

TEST_F(ClientAdbTunnel, OnePortRangeThatIsTaken) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    devsim::DeviceSimulator* device = StartDevice({});
    PortOccupant occupant(27183);
    std::string log;
    // In a one-port range that is taken, reverse mode cannot listen and the forward fallback
    // cannot bind either, so the open fails with both errors.
    EXPECT_FALSE(Open(device, {27183, 27183}, false, &log));
    EXPECT_FALSE(tunnel_.enabled);
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not listen on port 27183\n")) << log;
    // The forward fallback cannot bind the port either.
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not forward port 27183\n")) << log;
}

TEST_F(ClientAdbTunnel, TakenRangeNamesTheRange) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    devsim::DeviceSimulator* device = StartDevice({});
    // Both ports of the range are held, so reverse and forward each exhaust the range, and their
    // errors name it as "27183:27184".
    PortOccupant first(27183), second(27184);
    std::string log;
    EXPECT_FALSE(Open(device, {27183, 27184}, false, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not listen on any port in range 27183:27184\n"));
    EXPECT_NE(std::string::npos, log.find("WARN: Could not forward port 27183, retrying on 27184\n"));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not forward any port in range 27183:27184\n"));
}

TEST_F(ClientAdbTunnel, OverlongSocketNameRunsNoCommand) {
    devsim::DeviceSimulator* device = StartDevice({});
    size_t opens_before = device->log().Texts(devsim::log_kind::kOpen).size();
    CommandResult forwards_before = run_adb({"forward", "--list"});
    std::string name(109, 'n');
    std::string log;
    // An overlong socket name fails before any OPEN reaches the device, and the list of forwards
    // stays as it was.
    EXPECT_FALSE(Open(device, {27183, 27184}, false, &log, name.c_str()));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not write socket name\n"));
    EXPECT_EQ(opens_before, device->log().Texts(devsim::log_kind::kOpen).size())
        << "the device saw an OPEN";
    EXPECT_EQ(forwards_before.output, run_adb({"forward", "--list"}).output);
}

}  // namespace
