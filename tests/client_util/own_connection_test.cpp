// Telling this process's own loopback connections from others: over IPv4 and
// dual-stack listeners, against another process's and a closed peer, and
// without /proc. Each case under both ways of asking the kernel.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/tcp_socket_lookup.h"
#include "util/own_connection.h"

using android::base::unique_fd;

namespace {

struct Lookup {
    const char* name;
    bool listings_only;
};

void PrintTo(const Lookup& lookup, std::ostream* os) {
    *os << lookup.name;
}

class OwnConnection : public testing::TestWithParam<Lookup> {
  protected:
    void SetUp() override { set_tcp_socket_diag_disabled_for_testing(GetParam().listings_only); }
    void TearDown() override { set_tcp_socket_diag_disabled_for_testing(false); }
};

// A listening socket on the loopback (IPv4), or a dual-stack one on every
// address; port out.
unique_fd listen_on(bool dual_stack, uint16_t* port) {
    unique_fd fd(socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) return {};
    sockaddr_storage ss{};
    socklen_t length;
    if (dual_stack) {
        int off = 0;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        length = sizeof(*sin6);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*sin);
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0 ||
        listen(fd.get(), 4) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &length) != 0) {
        return {};
    }
    *port = ntohs(dual_stack ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

// An IPv4 connection to 127.0.0.1:port.
unique_fd connect_ipv4(uint16_t port) {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (fd < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) return {};
    return fd;
}

unique_fd accept_one(const unique_fd& listener) {
    return unique_fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// The adb server's connection to a dual-stack listener is IPv4: the accepted
// socket is an IPv6 one with mapped addresses, the peer an IPv4 socket.
TEST_P(OwnConnection, ThisProcessesConnectionIsOwnOnEitherListener) {
    for (bool dual_stack : {false, true}) {
        uint16_t port = 0;
        unique_fd listener = listen_on(dual_stack, &port);
        if (listener < 0) continue;
        unique_fd client = connect_ipv4(port);
        ASSERT_GE(client.get(), 0);
        unique_fd accepted = accept_one(listener);
        ASSERT_GE(accepted.get(), 0);
        EXPECT_EQ(VL_CONNECTION_OWN, vl_net_connection_origin(accepted.get()))
                << (dual_stack ? "dual-stack" : "IPv4");
    }
}

TEST_P(OwnConnection, AnotherProcessesConnectionIsNot) {
    uint16_t port = 0;
    unique_fd listener = listen_on(false, &port);
    ASSERT_GE(listener.get(), 0);
    int hold[2];
    ASSERT_EQ(0, pipe2(hold, O_CLOEXEC));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(hold[1]);
        unique_fd client = connect_ipv4(port);
        char byte;
        // Holds the connection until the parent has looked.
        (void)!read(hold[0], &byte, 1);
        _exit(client < 0 ? 1 : 0);
    }
    close(hold[0]);
    unique_fd release(hold[1]);
    unique_fd accepted = accept_one(listener);
    ASSERT_GE(accepted.get(), 0);
    EXPECT_EQ(VL_CONNECTION_OTHER, vl_net_connection_origin(accepted.get()));
    release.reset();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
}

// A peer closed before the look has no descriptor left: nobody's.
TEST_P(OwnConnection, AConnectionClosedBeforeTheLookIsNot) {
    uint16_t port = 0;
    unique_fd listener = listen_on(false, &port);
    ASSERT_GE(listener.get(), 0);
    unique_fd client = connect_ipv4(port);
    ASSERT_GE(client.get(), 0);
    client.reset();
    unique_fd accepted = accept_one(listener);
    ASSERT_GE(accepted.get(), 0);
    char byte;
    ASSERT_EQ(0, read(accepted.get(), &byte, 1));
    EXPECT_EQ(VL_CONNECTION_OTHER, vl_net_connection_origin(accepted.get()));
}

// Without /proc no connection can be told apart: said so, rather than each
// one taken for another process's.
TEST_P(OwnConnection, WithoutProcTheOriginIsUnknown) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
    uint16_t port = 0;
    unique_fd listener = listen_on(false, &port);
    ASSERT_GE(listener.get(), 0);
    unique_fd client = connect_ipv4(port);
    ASSERT_GE(client.get(), 0);
    unique_fd accepted = accept_one(listener);
    ASSERT_GE(accepted.get(), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0) {
            _exit(100);
        }
        _exit(vl_net_connection_origin(accepted.get()) == VL_CONNECTION_UNKNOWN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot make a mount namespace without /proc";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

INSTANTIATE_TEST_SUITE_P(Kernel, OwnConnection,
                         testing::Values(Lookup{"Diagnostics", false}, Lookup{"Listings", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
