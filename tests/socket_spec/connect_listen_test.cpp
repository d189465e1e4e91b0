/*
 * Exercises listen_on_socket_spec and connect_to_socket_spec from outside by inspecting the
 * descriptors they return. TCP cases check which local address is bound or used, the port written
 * back through the optional out-parameter, the serial filled in for named hosts, and the
 * keep-alive options read from the environment. Local-domain cases cover both socket kinds,
 * replacing a stale socket file, and refusing to replace anything else. The acceptfd cases check
 * when an inherited listener is taken over and when it is refused.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <android-base/scopeguard.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/client/command_line_globals.h"
#include "adb/socket_spec.h"
#include "test_sockets.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// Reads an integer socket option and records a test failure with the system error text when
// getsockopt fails.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(0, getsockopt(fd, level, name, &value, &length)) << strerror(errno);
    return value;
}

// Records a failure naming the spec and the error text when no descriptor comes back. Callers
// still assert ok() to stop early, because an EXPECT does not end the test.
unique_fd listen_ok(const std::string& spec, int* port = nullptr) {
    std::string error;
    unique_fd fd(listen_on_socket_spec(spec, &error, port));
    EXPECT_TRUE(fd.ok()) << spec << ": " << error;
    return fd;
}

// ---- TCP listen ----

TEST(ListenTcp, PortZeroBindsLoopbackAndReportsThePort) {
    int resolved = 0;
    unique_fd listener = listen_ok("tcp:0", &resolved);
    ASSERT_TRUE(listener.ok());
    SocketAddress bound = local_address_of(listener.get());
    EXPECT_EQ(AF_INET, bound.family);
    EXPECT_EQ("127.0.0.1", bound.address);
    EXPECT_GT(resolved, 0);
    EXPECT_EQ(bound.port, resolved);
}

TEST(ListenTcp, LocalhostWithPortBindsIpv4Loopback) {
    int port = pick_free_port(AF_INET);
    int resolved = 0;
    // A named loopback host binds the IPv4 loopback, and the port given comes back unchanged
    // through resolved.
    unique_fd listener = listen_ok(StringPrintf("tcp:localhost:%d", port), &resolved);
    ASSERT_TRUE(listener.ok());
    SocketAddress bound = local_address_of(listener.get());
    EXPECT_EQ("127.0.0.1", bound.address);
    EXPECT_EQ(port, resolved);
}

TEST(ListenTcp, ResolvedPortMayBeNull) {
    std::string error;
    unique_fd listener(listen_on_socket_spec("tcp:0", &error, nullptr));
    EXPECT_TRUE(listener.ok()) << error;
}

TEST(ListenTcp, PortInUseFails) {
    int port = 0;
    unique_fd first = listen_ok("tcp:0", &port);
    ASSERT_TRUE(first.ok());
    std::string error;
    // A second listen on a held port returns -1, and the error is exactly strerror(EADDRINUSE)
    // with no prefix.
    EXPECT_EQ(-1, listen_on_socket_spec(StringPrintf("tcp:%d", port), &error));
    EXPECT_EQ(strerror(EADDRINUSE), error);
}

TEST(ListenTcp, AllInterfacesOnlyForPortOnlySpecs) {
    // listen_all_interfaces is process-wide, so the scope guard resets it even when an assertion
    // below returns early, keeping later tests on loopback.
    listen_all_interfaces = 1;
    auto restore = android::base::make_scope_guard([] { listen_all_interfaces = 0; });
    unique_fd any = listen_ok("tcp:0");
    ASSERT_TRUE(any.ok());
    SocketAddress bound = local_address_of(any.get());
    EXPECT_TRUE(bound.address == "0.0.0.0" || bound.address == "::") << bound.address;

    // A named loopback host still binds the loopback only.
    int port = pick_free_port(AF_INET);
    unique_fd named = listen_ok(StringPrintf("tcp:localhost:%d", port));
    ASSERT_TRUE(named.ok());
    EXPECT_EQ("127.0.0.1", local_address_of(named.get()).address);
}

TEST(ListenTcp, Ipv6LoopbackOnly) {
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    int port = pick_free_port(AF_INET6);
    int resolved = 0;
    unique_fd listener = listen_ok(StringPrintf("tcp:[::1]:%d", port), &resolved);
    ASSERT_TRUE(listener.ok());
    SocketAddress bound = local_address_of(listener.get());
    EXPECT_EQ(AF_INET6, bound.family);
    EXPECT_EQ("::1", bound.address);
    EXPECT_EQ(port, resolved);
}

// ---- TCP connect ----

TEST(ConnectTcp, PortOnlyReachesLoopbackWithoutSerial) {
    int port = 0;
    unique_fd listener = listen_ok("tcp:0", &port);
    ASSERT_TRUE(listener.ok());

    unique_fd client;
    int connected_port = -1;
    // serial starts as "untouched" to show that a port-only spec leaves it alone, while the port
    // out-parameter is filled in.
    std::string serial = "untouched";
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:%d", port), &connected_port,
                                       &serial, &error))
            << error;
    EXPECT_EQ(port, connected_port);
    EXPECT_EQ("untouched", serial);
    EXPECT_EQ("127.0.0.1", local_address_of(client.get()).address);
    expect_round_trip(listener.get(), client.get());
}

TEST(ConnectTcp, TuningOnEveryConnection) {
    int port = 0;
    unique_fd listener = listen_ok("tcp:0", &port);
    unique_fd client;
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:%d", port), nullptr, nullptr,
                                       &error))
            << error;
    // The expected tuning is no-delay on and keep-alive on, with 1-second idle and interval times
    // and 10 probes; TCP_NODELAY is compared with 0 because any nonzero value means on.
    EXPECT_NE(0, int_option(client.get(), IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(1, int_option(client.get(), SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(1, int_option(client.get(), IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(1, int_option(client.get(), IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(10, int_option(client.get(), IPPROTO_TCP, TCP_KEEPCNT));
}

// One value of ADB_TCP_KEEPALIVE_INTERVAL and the options it must produce on a new connection.
struct KeepaliveCase {
    const char* setting;
    int keepalive;  // SO_KEEPALIVE
    int idle;       // TCP_KEEPIDLE, checked only when keep-alive is on
};

class KeepaliveIntervalTest : public testing::TestWithParam<KeepaliveCase> {};

TEST_P(KeepaliveIntervalTest, FromEnvironment) {
    const KeepaliveCase& c = GetParam();
    // setenv changes the variable for the rest of the process, so each case sets its own value
    // before connecting.
    ASSERT_EQ(0, setenv("ADB_TCP_KEEPALIVE_INTERVAL", c.setting, 1));
    int port = 0;
    unique_fd listener = listen_ok("tcp:0", &port);
    unique_fd client;
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:%d", port), nullptr, nullptr,
                                       &error))
            << error;
    EXPECT_EQ(c.keepalive, int_option(client.get(), SOL_SOCKET, SO_KEEPALIVE));
    if (c.keepalive) {
        EXPECT_EQ(c.idle, int_option(client.get(), IPPROTO_TCP, TCP_KEEPIDLE));
    }
}

// Traced cases: "0" turns keep-alive off; "7" keeps it on with a 7-second idle time; "abc", "-3"
// and the empty string keep it on at 1 second.
INSTANTIATE_TEST_SUITE_P(Settings, KeepaliveIntervalTest,
                         testing::Values(KeepaliveCase{"0", 0, 0}, KeepaliveCase{"7", 1, 7},
                                         KeepaliveCase{"abc", 1, 1}, KeepaliveCase{"-3", 1, 1},
                                         KeepaliveCase{"", 1, 1}));

TEST(ConnectTcp, NamedHostsGiveCanonicalSerial) {
    int port = 0;
    unique_fd listener = listen_ok("tcp:0", &port);
    ASSERT_TRUE(listener.ok());

    // "localhost" goes over the loopback helper, an address through the dialler.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        unique_fd client;
        int connected_port = -1;
        std::string serial;
        std::string error;
        ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:%s:%d", host, port),
                                           &connected_port, &serial, &error))
                << host << ": " << error;
        EXPECT_EQ(StringPrintf("%s:%d", host, port), serial);
        EXPECT_EQ(port, connected_port);
        EXPECT_NE(0, int_option(client.get(), IPPROTO_TCP, TCP_NODELAY));
        expect_round_trip(listener.get(), client.get());
    }
}

TEST(ConnectTcp, RefusedPortsReportTheSystemText) {
    // Nothing listens on a freshly picked free port, so the connect is refused.
    int port = pick_free_port(AF_INET);
    unique_fd client;
    int connected_port = -1;
    std::string error;
    EXPECT_FALSE(connect_to_socket_spec(&client, StringPrintf("tcp:%d", port), &connected_port,
                                        nullptr, &error));
    // On failure the port out-parameter keeps its -1 and no descriptor is left open in client.
    EXPECT_EQ(-1, connected_port);
    EXPECT_FALSE(client.ok());
    EXPECT_FALSE(error.empty());

    error.clear();
    EXPECT_FALSE(connect_to_socket_spec(&client, StringPrintf("tcp:127.0.0.1:%d", port), nullptr,
                                        nullptr, &error));
    EXPECT_EQ(StringPrintf("failed to connect to '127.0.0.1:%d': %s", port, strerror(ECONNREFUSED)),
              error);
}

// A connection that lands on descriptor 0 is still a connection.
TEST(ConnectTcp, DescriptorZeroCounts) {
    int port = 0;
    unique_fd listener = listen_ok("tcp:0", &port);
    ASSERT_TRUE(listener.ok());
    // Closing standard input frees descriptor 0, the lowest number, so the new socket receives it
    // and a success check must accept 0. Standard input stays closed for the rest of the process.
    close(STDIN_FILENO);
    unique_fd client;
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:%d", port), nullptr, nullptr,
                                       &error))
            << error;
    EXPECT_EQ(0, client.get());
    EXPECT_NE(0, int_option(client.get(), IPPROTO_TCP, TCP_NODELAY));
}

TEST(ConnectTcp, Ipv6Loopback) {
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    int port = pick_free_port(AF_INET6);
    unique_fd listener = listen_ok(StringPrintf("tcp:[::1]:%d", port));
    ASSERT_TRUE(listener.ok());

    unique_fd client;
    std::string serial;
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:[::1]:%d", port), nullptr,
                                       &serial, &error))
            << error;
    EXPECT_EQ(StringPrintf("[::1]:%d", port), serial);
    expect_round_trip(listener.get(), client.get());

    // A port-only spec falls back to the IPv6 loopback when IPv4 refuses.
    unique_fd fallback;
    ASSERT_TRUE(connect_to_socket_spec(&fallback, StringPrintf("tcp:%d", port), nullptr, nullptr,
                                       &error))
            << error;
    // A local address of ::1 shows that the fallback connection went over IPv6 after the IPv4
    // loopback refused.
    EXPECT_EQ("::1", local_address_of(fallback.get()).address);
    expect_round_trip(listener.get(), fallback.get());
}

// ---- local-domain sockets ----

class LocalSocketTest : public testing::TestWithParam<const char*> {};

TEST_P(LocalSocketTest, ListenAndConnect) {
    ShortTempDir dir;
    // The spec is the kind, a colon, then the path, e.g. "local:<dir>/s"; local-domain socket
    // paths must fit in sun_path, about 108 bytes on Linux.
    std::string spec = std::string(GetParam()) + ":" + dir.file("s");
    unique_fd listener = listen_ok(spec);
    ASSERT_TRUE(listener.ok());

    unique_fd client;
    // port starts at -7 to show that local specs leave it untouched, while the serial becomes the
    // whole spec.
    int port = -7;
    std::string serial;
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, spec, &port, &serial, &error)) << error;
    EXPECT_EQ(spec, serial);
    EXPECT_EQ(-7, port);
    expect_round_trip(listener.get(), client.get());
}

TEST_P(LocalSocketTest, NothingListeningFails) {
    ShortTempDir dir;
    std::string spec = std::string(GetParam()) + ":" + dir.file("none");
    unique_fd client;
    std::string error;
    EXPECT_FALSE(connect_to_socket_spec(&client, spec, nullptr, nullptr, &error));
    // Traced: kind "local" with spec "local:/d/none" gives "could not connect to local address
    // 'local:/d/none'", so the spec appears whole, prefix included.
    EXPECT_EQ(StringPrintf("could not connect to %s address '%s'", GetParam(), spec.c_str()), error);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalSocketTest, testing::Values("local", "localfilesystem"));

TEST(LocalSocket, StaleSocketIsReplaced) {
    ShortTempDir dir;
    std::string spec = "local:" + dir.file("s");
    listen_ok(spec);  // closed at once; the socket file stays behind
    struct stat st;
    ASSERT_EQ(0, lstat(dir.file("s").c_str(), &st));
    ASSERT_TRUE(S_ISSOCK(st.st_mode));

    // bind fails on any existing path, so this second listen succeeds only if the leftover socket
    // file is removed first; the connect then reaches the new listener.
    unique_fd listener = listen_ok(spec);
    ASSERT_TRUE(listener.ok());
    unique_fd client;
    std::string error;
    ASSERT_TRUE(connect_to_socket_spec(&client, spec, nullptr, nullptr, &error)) << error;
    expect_round_trip(listener.get(), client.get());
}

TEST(LocalSocket, ExistingFileIsNeverReplaced) {
    ShortTempDir dir;
    std::string precious = dir.file("precious");
    ASSERT_TRUE(android::base::WriteStringToFile("keep me", precious));
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(precious.c_str(), link.c_str()));

    // A regular file, a symlink to it and the directory itself are each refused for both kinds,
    // with a message naming the path.
    for (const std::string& path : {precious, link, dir.path()}) {
        for (const char* kind : {"local", "localfilesystem"}) {
            std::string error;
            EXPECT_EQ(-1, listen_on_socket_spec(std::string(kind) + ":" + path, &error));
            EXPECT_EQ(StringPrintf("refusing to replace '%s': not a socket", path.c_str()), error);
        }
    }
    // The file's content and the link itself must survive: lstat shows the link was neither
    // followed nor removed.
    std::string content;
    ASSERT_TRUE(android::base::ReadFileToString(precious, &content));
    EXPECT_EQ("keep me", content);
    struct stat st;
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- inherited descriptors ----

TEST(ListenAcceptFd, TakesOverAnInheritedListener) {
    int port = 0;
    unique_fd inherited = listen_on_loopback(AF_INET, &port);
    ASSERT_TRUE(inherited.ok());
    // The helper's listener must lack close-on-exec, as a descriptor inherited across exec would;
    // a close-on-exec socket is refused below as not inherited.
    ASSERT_EQ(0, fcntl(inherited.get(), F_GETFD) & FD_CLOEXEC);

    std::string error;
    int resolved = -7;
    unique_fd listener(listen_on_socket_spec(StringPrintf("acceptfd:%d", inherited.get()), &error,
                                             &resolved));
    ASSERT_TRUE(listener.ok()) << error;
    // Taking over gives a new descriptor with close-on-exec set while the original stays open, and
    // resolved keeps -7 because no port is reported.
    EXPECT_NE(inherited.get(), listener.get());
    EXPECT_EQ(-7, resolved);
    EXPECT_NE(0, fcntl(listener.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_NE(-1, fcntl(inherited.get(), F_GETFD));  // the original stays open

    unique_fd client;
    // The client connects to the original port and is accepted through the new descriptor, so both
    // must refer to the same listening socket.
    ASSERT_TRUE(connect_to_socket_spec(&client, StringPrintf("tcp:%d", port), nullptr, nullptr,
                                       &error))
            << error;
    expect_round_trip(listener.get(), client.get());
}

TEST(ListenAcceptFd, RefusedForClientRequests) {
    int port = 0;
    unique_fd inherited = listen_on_loopback(AF_INET, &port);
    ASSERT_TRUE(inherited.ok());
    std::string error;
    // Under AcceptFdPolicy::kRefuse the request is refused whatever follows the colon: a valid
    // descriptor and "abc" get the same message.
    EXPECT_EQ(-1, listen_on_socket_spec(StringPrintf("acceptfd:%d", inherited.get()), &error,
                                        nullptr, AcceptFdPolicy::kRefuse));
    EXPECT_EQ("acceptfd is only allowed for the server's own listener", error);
    EXPECT_EQ(-1, listen_on_socket_spec("acceptfd:abc", &error, nullptr, AcceptFdPolicy::kRefuse));
    EXPECT_EQ("acceptfd is only allowed for the server's own listener", error);
}

TEST(ListenAcceptFd, RefusesUnsuitableDescriptors) {
    // Refusals traced: a close-on-exec socket counts as not inherited, a pipe's read end is not a
    // socket, and a number with no descriptor fails reading its flags.
    unique_fd close_on_exec(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(close_on_exec.ok());
    std::string error;
    EXPECT_EQ(-1, listen_on_socket_spec(StringPrintf("acceptfd:%d", close_on_exec.get()), &error));
    EXPECT_EQ(StringPrintf("fd %d was not inherited from parent", close_on_exec.get()), error);

    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    unique_fd read_end(pipe_fds[0]);
    unique_fd write_end(pipe_fds[1]);
    EXPECT_EQ(-1, listen_on_socket_spec(StringPrintf("acceptfd:%d", read_end.get()), &error));
    EXPECT_EQ(StringPrintf("fd %d does not refer to a socket", read_end.get()), error);

    // A number no descriptor has.
    int unused = 1000;
    while (fcntl(unused, F_GETFD) != -1) ++unused;
    // unused is the first number from 1000 upward that fcntl rejects, so the error carries
    // strerror(EBADF).
    EXPECT_EQ(-1, listen_on_socket_spec(StringPrintf("acceptfd:%d", unused), &error));
    EXPECT_EQ(StringPrintf("could not get flags of inherited fd %d: '%s'", unused, strerror(EBADF)),
              error);
}

}  // namespace
