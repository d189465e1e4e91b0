// Who the server serves where the machine is not the usual one: a mount
// namespace without /proc, an address of this machine's own that is not a
// loopback one, a second host linked by a virtual cable. Each case runs in a
// child process with namespaces of its own, so that a direct run of the
// binary gives the same results as one process per case.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "client/command_line_globals.h"
#include "devsim/device_simulator.h"
#include "hostile_peer_support.h"
#include "smart_socket_client.h"
#include "support/isolated_child.h"
#include "support/peer_lookup.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

// An address of this machine that is not a loopback one, on the loopback
// device of the case's own network namespace.
constexpr char kOtherLocalAddress[] = "10.251.0.1";

bool add_other_local_address() {
    std::string command =
            android::base::StringPrintf("ip addr add %s/32 dev lo", kOtherLocalAddress);
    return system(command.c_str()) == 0;
}

// A server whose mount namespace has no /proc (a container, say), listening
// on every interface ("-a") or on the loopback, on a system whose socket
// diagnostics answer or not. Without diagnostics nor listings no connection
// can be told apart, and the listener stops.
struct NoProcCase {
    const char* name;
    bool all_interfaces;
    bool listings_only;
    bool own_user_served;
    const char* log_line;  // the log's words on nobody's connection
};

void PrintTo(const NoProcCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerWithoutProc : public testing::TestWithParam<NoProcCase> {};

TEST_P(ServerWithoutProc, AnotherUserIsRefusedWithTheReason) {
    const NoProcCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces and a client as another user";
    EXPECT_ISOLATED_CHILD_PASSES(kOwnNetworkWithoutProc, [&] {
        if (!add_other_local_address()) GTEST_SKIP() << "cannot add an address";
        LookupMode mode(Lookup{c.name, c.listings_only});
        listen_all_interfaces = c.all_interfaces ? 1 : 0;
        LogRecorder& log = LogRecorder::Install();
        int port = start_test_server();
        ASSERT_GT(port, 0);
        const char* address = c.all_interfaces ? kOtherLocalAddress : "127.0.0.1";

        EXPECT_EQ(0, run_as_nobody([&] {
                      SmartSocketClient client(port, address);
                      if (!client.connected()) return 1;
                      client.send_request("host:version");
                      return client.read_to_end(30000).empty() ? 0 : 2;
                  }));
        EXPECT_TRUE(wait_until([&] { return log.Saw(c.log_line); }, 30s)) << c.log_line;

        SmartSocketClient own(port, address);
        std::string reply = own.connected() && own.send_request("host:version")
                                    ? own.read_to_end(30000)
                                    : "";
        EXPECT_EQ(c.own_user_served ? "OKAY00040029" : "", reply);
    });
}

INSTANTIATE_TEST_SUITE_P(
        Namespace, ServerWithoutProc,
        testing::Values(
                NoProcCase{"AllInterfaces", true, false, true, "the peer belongs to uid 65534"},
                NoProcCase{"AllInterfacesListingsOnly", true, true, false,
                           "stopped listening on tcp:"},
                NoProcCase{"LoopbackListingsOnly", false, true, false,
                           "/proc/net/tcp does not exist"}),
        [](const auto& info) { return std::string(info.param.name); });

// Connects as nobody through `address`, sends the requests and closes with
// a TCP_LINGER2 of one second: its end leaves the kernel's records about a
// second later, while the server's end still waits to be accepted.
int send_and_vanish(const char* address, int port, const std::vector<std::string>& requests) {
    SmartSocketClient client(port, address);
    if (!client.connected()) return 1;
    int one_second = 1;
    if (setsockopt(client.fd(), IPPROTO_TCP, TCP_LINGER2, &one_second, sizeof(one_second)) != 0) {
        return 2;
    }
    for (const std::string& request : requests) {
        if (!client.send_request(request)) return 3;
    }
    return 0;
}

// When nobody's requests reach a server that is not accepting: while it
// starts, or while it is stopped.
struct LingerCase {
    const char* name;
    bool device_first;  // the server is up and has a device before it stops
};

void PrintTo(const LingerCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalPeerThatVanishes : public testing::TestWithParam<LingerCase> {};

// With "-a", a local user whose socket is gone by the time the server looks
// must not pass for another machine: its host:kill and shell requests are
// refused.
TEST_P(LocalPeerThatVanishes, IsNotServedAsAnotherMachine) {
    const LingerCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces and a client as another user";
    EXPECT_ISOLATED_CHILD_PASSES(kOwnNetwork, [&] {
        if (!add_other_local_address()) GTEST_SKIP() << "cannot add an address";
        ServerProcess server(true);
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(server.WaitUntilListening());
        auto version = [&] {
            SmartSocketClient own(server.port());
            return own.send_request("host:version") ? own.read_to_end(5000) : "";
        };
        std::unique_ptr<devsim::DeviceSimulator> device;
        std::string serial = "any";
        if (c.device_first) {
            ASSERT_TRUE(wait_until([&] { return version() == "OKAY00040029"; }, 30s));
            device = std::make_unique<devsim::DeviceSimulator>(devsim::DeviceOptions{});
            std::string error;
            ASSERT_TRUE(device->Start(&error)) << error;
            serial = "127.0.0.1:" + std::to_string(device->port());
            SmartSocketClient own(server.port());
            ASSERT_TRUE(own.send_request("host:connect:" + serial));
            ASSERT_NE(std::string::npos, own.read_to_end(30000).find("connected to " + serial));
        }

        server.Stop();
        EXPECT_EQ(0, run_as_nobody([&] {
                      return send_and_vanish(kOtherLocalAddress, server.port(),
                                             {"host:transport:" + serial, "shell:echo hi"});
                  }));
        EXPECT_EQ(0, run_as_nobody([&] {
                      return send_and_vanish(kOtherLocalAddress, server.port(), {"host:kill"});
                  }));
        std::this_thread::sleep_for(3s);
        server.Continue();

        // The server lives on and serves its own user; both were refused.
        EXPECT_TRUE(wait_until([&] { return version() == "OKAY00040029"; }, 30s));
        EXPECT_TRUE(wait_until([&] {
            std::vector<std::string> lines = server.LogLines();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                       return line.find("refused a connection") != std::string::npos;
                   }) >= 2;
        }, 30s));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(server.Running());
        if (device) {
            EXPECT_TRUE(device->log().Texts(devsim::log_kind::kShell).empty());
            device->Stop();
        }
        for (const std::string& line : server.LogLines()) {
            if (line.find("refused") != std::string::npos) printf("server: %s\n", line.c_str());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Namespace, LocalPeerThatVanishes,
                         testing::Values(LingerCase{"WhileTheServerStarts", false},
                                         LingerCase{"WhileTheServerIsStopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer on another machine (a network namespace of its own, linked to the
// server's by a virtual cable) is served when the server listens on every
// interface ("-a"): the kernel is asked and does not list its socket.
class PeerOnAnotherMachine : public testing::TestWithParam<Lookup> {};

TEST_P(PeerOnAnotherMachine, IsServedWithAllInterfaces) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    EXPECT_ISOLATED_CHILD_PASSES(kOwnNetwork, [&] {
        int to_child[2];
        int from_child[2];
        ASSERT_EQ(0, pipe2(to_child, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(from_child, O_CLOEXEC));
        // The other machine, started before the server's threads are.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (unshare(CLONE_NEWNET) != 0) _exit(1);
            char ready = 'r';
            int port = 0;
            if (write(from_child[1], &ready, 1) != 1 ||
                read(to_child[0], &port, sizeof(port)) != sizeof(port) ||
                system("ip link set lo up && ip addr add 10.252.0.2/24 dev vb && "
                       "ip link set vb up") != 0) {
                _exit(2);
            }
            SmartSocketClient client(port, "10.252.0.1");
            std::string reply = client.connected() && client.send_request("host:version")
                                        ? client.read_to_end(30000)
                                        : "(no connection)";
            (void)!write(from_child[1], reply.data(), reply.size());
            _exit(0);
        }
        unique_fd to(to_child[1]);
        unique_fd from(from_child[0]);
        close(to_child[0]);
        close(from_child[1]);
        char ready = 0;
        ASSERT_EQ(1, read(from.get(), &ready, 1));
        std::string cable = android::base::StringPrintf(
                "ip link add va type veth peer name vb && ip link set vb netns %d && "
                "ip addr add 10.252.0.1/24 dev va && ip link set va up",
                child);
        if (system(cable.c_str()) != 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            GTEST_SKIP() << "cannot link two network namespaces";
        }

        LookupMode mode(GetParam());
        listen_all_interfaces = 1;
        int port = start_test_server();
        ASSERT_GT(port, 0);
        ASSERT_EQ(static_cast<ssize_t>(sizeof(port)), write(to.get(), &port, sizeof(port)));
        std::string reply;
        char buf[256];
        ssize_t n;
        while ((n = read(from.get(), buf, sizeof(buf))) > 0) reply.append(buf, n);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_EQ("OKAY00040029", reply);
    });
}

INSTANTIATE_TEST_SUITE_P(Kernel, PeerOnAnotherMachine, testing::ValuesIn(kLookups),
                         LookupName());

}  // namespace
