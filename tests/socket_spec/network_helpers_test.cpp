/*
 * Tests the loopback, any-address, dial and local-domain socket helpers against real sockets. Each
 * test builds its own listener or client, using test_sockets.h for the side not under test. It
 * then reads addresses back with getsockname and options with getsockopt, and checks data flow
 * with expect_round_trip. Expected error texts come from strerror or gai_strerror, so the exact
 * comparisons follow the host libc's wording. Tests that need IPv6 loopback skip when [::1] cannot
 * be bound, and the backlog test skips when ss lists no row.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <cutils/sockets.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/socket_helpers.h"
#include "test_sockets.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// F_GETFD returns -1 on a bad descriptor, and -1 has every bit set, so an invalid fd reads as true
// here.
bool has_close_on_exec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(LoopbackServer, PrefersIpv4) {
    std::string error;
    unique_fd listener(network_loopback_server(0, SOCK_STREAM, &error, true));
    ASSERT_TRUE(listener.ok()) << error;
    SocketAddress bound = local_address_of(listener.get());
    EXPECT_EQ("127.0.0.1", bound.address);
    EXPECT_EQ(bound.port, adb_socket_get_local_port(listener.get()));
    // Starting at 0 means an option that getsockopt leaves unset fails the nonzero check.
    int reuse = 0;
    socklen_t length = sizeof(reuse);
    ASSERT_EQ(0, getsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length));
    EXPECT_NE(0, reuse);
}

TEST(LoopbackServer, Ipv6WhenAsked) {
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    std::string error;
    // With the last argument false, the same call is expected to bind ::1 instead.
    unique_fd listener(network_loopback_server(0, SOCK_STREAM, &error, false));
    ASSERT_TRUE(listener.ok()) << error;
    EXPECT_EQ("::1", local_address_of(listener.get()).address);
    EXPECT_GT(adb_socket_get_local_port(listener.get()), 0);
}

// A busy IPv4 port must not leave a lone IPv6 listener behind.
TEST(LoopbackServer, BusyIpv4PortDoesNotFallBack) {
    int port = 0;
    unique_fd busy = listen_on_loopback(AF_INET, &port);
    ASSERT_TRUE(busy.ok());
    std::string error;
    // busy already holds this IPv4 port, so the server call must return -1 and leave just the bare
    // strerror(EADDRINUSE) text in error.
    EXPECT_EQ(-1, network_loopback_server(port, SOCK_STREAM, &error, true));
    EXPECT_EQ(strerror(EADDRINUSE), error);
    if (ipv6_loopback_available()) {
        std::string connect_error;
        unique_fd probe(network_loopback_connect(port, SOCK_STREAM, &connect_error));
        ASSERT_TRUE(probe.ok());  // reaches the busy IPv4 listener, not a new one
        EXPECT_EQ("127.0.0.1", local_address_of(probe.get()).address);
    }
}

// For SOCK_DGRAM the helper only binds, so a nonzero local port is the evidence that the bind
// happened.
TEST(LoopbackServer, DatagramSocketsAreOnlyBound) {
    std::string error;
    unique_fd socket(network_loopback_server(0, SOCK_DGRAM, &error, true));
    ASSERT_TRUE(socket.ok()) << error;
    EXPECT_GT(local_address_of(socket.get()).port, 0);
}

TEST(LoopbackConnect, BindsLocalEndToLoopback) {
    int port = 0;
    unique_fd listener = listen_on_loopback(AF_INET, &port);
    ASSERT_TRUE(listener.ok());
    std::string error;
    unique_fd client(network_loopback_connect(port, SOCK_STREAM, &error));
    ASSERT_TRUE(client.ok()) << error;
    EXPECT_EQ("127.0.0.1", local_address_of(client.get()).address);
    expect_round_trip(listener.get(), client.get());
}

TEST(LoopbackConnect, FallsBackToIpv6) {
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    int port = 0;
    unique_fd listener = listen_on_loopback(AF_INET6, &port);
    ASSERT_TRUE(listener.ok());
    std::string error;
    // Only an IPv6 listener holds this port, so the IPv4 attempt is refused and the connect must
    // succeed over ::1.
    unique_fd client(network_loopback_connect(port, SOCK_STREAM, &error));
    ASSERT_TRUE(client.ok()) << error;
    EXPECT_EQ("::1", local_address_of(client.get()).address);
    expect_round_trip(listener.get(), client.get());
}

TEST(LoopbackConnect, NothingListeningGivesLastAttemptsText) {
    // pick_free_port closes its socket before returning, so nothing listens on this port unless
    // another process takes it in between.
    int port = pick_free_port(AF_INET);
    // Seeded with "stale" so the check below proves the failed connect overwrote the text.
    std::string error = "stale";
    EXPECT_EQ(-1, network_loopback_connect(port, SOCK_STREAM, &error));
    // IPv6 refuses too, or is missing altogether.
    EXPECT_TRUE(error == strerror(ECONNREFUSED) || error == strerror(EADDRNOTAVAIL) ||
                error == strerror(EAFNOSUPPORT))
            << error;
}

TEST(Dial, ConnectsAndReportsFailures) {
    int port = 0;
    unique_fd listener = listen_on_loopback(AF_INET, &port);
    ASSERT_TRUE(listener.ok());
    std::string error;
    unique_fd client(network_dial("127.0.0.1", port, SOCK_STREAM, 10, &error));
    ASSERT_TRUE(client.ok()) << error;
    expect_round_trip(listener.get(), client.get());

    int closed_port = pick_free_port(AF_INET);
    // The dial failure text names the host and port, then the errno reason.
    EXPECT_EQ(-1, network_dial("127.0.0.1", closed_port, SOCK_STREAM, 0, &error));
    EXPECT_EQ(StringPrintf("failed to connect to '127.0.0.1:%d': %s", closed_port,
                           strerror(ECONNREFUSED)),
              error);

    // An empty name fails to resolve without asking any name server.
    EXPECT_EQ(-1, network_dial("", port, SOCK_STREAM, 0, &error));
    // A resolution failure uses the resolver's gai_strerror text, not strerror.
    EXPECT_EQ(StringPrintf("failed to resolve host: '': %s", gai_strerror(EAI_NONAME)), error);
}

TEST(LocalHelpers, ServerAndClient) {
    // ShortTempDir keeps the socket path well under the local-domain path limit, and both ends use
    // the filesystem namespace.
    ShortTempDir dir;
    std::string path = dir.file("s");
    std::string error;
    unique_fd listener(network_local_server(path.c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM,
                                            SOCK_STREAM, &error));
    ASSERT_TRUE(listener.ok()) << error;
    unique_fd client(network_local_client(path.c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM,
                                          SOCK_STREAM, &error));
    ASSERT_TRUE(client.ok()) << error;
    expect_round_trip(listener.get(), client.get());

    // Cleared first so the check proves the failing client wrote the bare strerror(ENOENT) text
    // for a path that does not exist.
    error.clear();
    EXPECT_EQ(-1, network_local_client(dir.file("none").c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM,
                                       SOCK_STREAM, &error));
    EXPECT_EQ(strerror(ENOENT), error);
}

TEST(InaddrAnyServer, ListensOnEveryInterface) {
    std::string error;
    unique_fd listener(network_inaddr_any_server(0, SOCK_STREAM, &error));
    ASSERT_TRUE(listener.ok()) << error;
    SocketAddress bound = local_address_of(listener.get());
    // Either wildcard form is accepted, so the helper may bind an IPv4 or an IPv6 socket.
    EXPECT_TRUE(bound.address == "0.0.0.0" || bound.address == "::") << bound.address;
    int port = adb_socket_get_local_port(listener.get());
    EXPECT_EQ(bound.port, port);

    // A loopback client reaching the wildcard listener shows it accepts loopback traffic too.
    unique_fd client(network_loopback_connect(port, SOCK_STREAM, &error));
    ASSERT_TRUE(client.ok()) << error;
    expect_round_trip(listener.get(), client.get());
}

// The listener's backlog as `ss -ltn` shows it (its Send-Q); -1 when not shown.
int listed_backlog(int port) {
    // -H drops the header line, and the filter keeps only rows whose source port matches, so the
    // first row read is this listener.
    std::string command = StringPrintf("ss -ltnH 'sport = :%d'", port);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char state[32] = {};
    int receive_queue = 0;
    int backlog = -1;
    // Rows read State, Recv-Q, Send-Q, and %31s leaves room for the terminator in state. Any short
    // read, including empty output, gives -1.
    if (fscanf(pipe, "%31s %d %d", state, &receive_queue, &backlog) != 3) backlog = -1;
    pclose(pipe);
    return backlog;
}

// Under a burst of connections, a short queue makes clients wait for SYN
// retries: every interface gets the loopback listener's queue.
TEST(InaddrAnyServer, QueuesAsManyConnectionsAsTheLoopbackListener) {
    std::string error;
    // Both listeners ask for port 0, so each gets its own port and its own ss row.
    unique_fd loopback(network_loopback_server(0, SOCK_STREAM, &error, true));
    ASSERT_TRUE(loopback.ok()) << error;
    unique_fd every(network_inaddr_any_server(0, SOCK_STREAM, &error));
    ASSERT_TRUE(every.ok()) << error;
    int loopback_backlog = listed_backlog(adb_socket_get_local_port(loopback.get()));
    if (loopback_backlog < 0) GTEST_SKIP() << "ss does not list the listener here";
    EXPECT_EQ(loopback_backlog, listed_backlog(adb_socket_get_local_port(every.get())));
}

TEST(FdSetErrorStr, OnlyMinusOneSetsTheText) {
    std::string error = "unchanged";
    // errno is set just before each -1 call, since only that case is expected to turn errno into
    // text.
    errno = EACCES;
    // Any value but -1 is returned as is and leaves error alone, negative values included.
    EXPECT_EQ(5, _fd_set_error_str(5, &error));
    EXPECT_EQ("unchanged", error);
    EXPECT_EQ(-2, _fd_set_error_str(-2, &error));
    EXPECT_EQ("unchanged", error);
    errno = EACCES;
    EXPECT_EQ(-1, _fd_set_error_str(-1, &error));
    EXPECT_EQ(strerror(EACCES), error);
}

TEST(CloseOnExec, SetsTheFlagOnce) {
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    unique_fd read_end(pipe_fds[0]);
    unique_fd write_end(pipe_fds[1]);
    // A fresh pipe lacks FD_CLOEXEC, so this precheck makes sure the flag comes from
    // close_on_exec.
    ASSERT_FALSE(has_close_on_exec(read_end.get()));
    close_on_exec(read_end.get());
    EXPECT_TRUE(has_close_on_exec(read_end.get()));
    // A second call must keep the flag set, not toggle it off.
    close_on_exec(read_end.get());
    EXPECT_TRUE(has_close_on_exec(read_end.get()));
    // Nothing is checked after this call; the test only requires that -1 is accepted without harm.
    close_on_exec(-1);  // ignored
}

TEST(SocketAccept, AcceptedSocketIsCloseOnExec) {
    int port = 0;
    unique_fd listener = listen_on_loopback(AF_INET, &port);
    ASSERT_TRUE(listener.ok());
    std::string error;
    unique_fd client(network_loopback_connect(port, SOCK_STREAM, &error));
    ASSERT_TRUE(client.ok()) << error;
    // Unlike the plain accept in expect_round_trip, this accept path is expected to set FD_CLOEXEC
    // on the new descriptor.
    unique_fd accepted(adb_socket_accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted.ok()) << strerror(errno);
    EXPECT_TRUE(has_close_on_exec(accepted.get()));

    // This socket never called listen, so accept fails and the helper must return -1.
    unique_fd not_listening(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(-1, adb_socket_accept(not_listening.get(), nullptr, nullptr));
}

TEST(DisableTcpNagle, SetsNoDelay) {
    int port = 0;
    // listener is not checked here. If it failed, the connect below fails and its ASSERT stops the
    // test.
    unique_fd listener = listen_on_loopback(AF_INET, &port);
    std::string error;
    unique_fd client(network_loopback_connect(port, SOCK_STREAM, &error));
    ASSERT_TRUE(client.ok()) << error;
    disable_tcp_nagle(client.get());
    int value = 0;
    socklen_t length = sizeof(value);
    // TCP_NODELAY reads back nonzero once Nagle's algorithm is off.
    ASSERT_EQ(0, getsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &value, &length));
    EXPECT_NE(0, value);
}

}  // namespace
