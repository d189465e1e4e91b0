#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/socket_peer_uid.h"

using android::base::unique_fd;

namespace {

constexpr uid_t kNobody = 65534;

struct Family {
    const char* name;
    int family;
};

// A listening loopback socket of the family; port out.
unique_fd listen_loopback(int family, uint16_t* port) {
    unique_fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) return {};
    sockaddr_storage ss{};
    socklen_t length;
    if (family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*sin);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_loopback;
        length = sizeof(*sin6);
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0) return {};
    if (listen(fd.get(), 4) != 0) return {};
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &length) != 0) return {};
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return fd;
}

int connect_loopback(int family, uint16_t port) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage ss{};
    socklen_t length;
    if (family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin->sin_port = htons(port);
        length = sizeof(*sin);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_loopback;
        sin6->sin6_port = htons(port);
        length = sizeof(*sin6);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void ExpectBothEndsAreOurs(int client, int served) {
    for (int fd : {client, served}) {
        uid_t uid = 1;
        std::string error;
        ASSERT_TRUE(socket_peer_uid(fd, &uid, &error)) << error;
        EXPECT_EQ(geteuid(), uid);
        EXPECT_TRUE(socket_peer_is_same_user(fd, &error)) << error;
    }
}

class SocketPeerUid : public ::testing::TestWithParam<Family> {};

TEST_P(SocketPeerUid, BothEndsOfALoopbackConnectionAreOurs) {
    uint16_t port = 0;
    unique_fd listener = listen_loopback(GetParam().family, &port);
    if (listener < 0) GTEST_SKIP() << "no " << GetParam().name << " loopback on this host";
    unique_fd client(connect_loopback(GetParam().family, port));
    ASSERT_GE(client.get(), 0);
    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);

    ExpectBothEndsAreOurs(client.get(), served.get());
}

// The other user connects from a child process that dropped to nobody.
TEST_P(SocketPeerUid, AConnectionOfAnotherUserNamesThatUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
    uint16_t port = 0;
    unique_fd listener = listen_loopback(GetParam().family, &port);
    if (listener < 0) GTEST_SKIP() << "no " << GetParam().name << " loopback on this host";

    int ready[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[1]);
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(2);
        }
        int fd = connect_loopback(GetParam().family, port);
        if (fd < 0) _exit(3);
        char byte;
        // Holds the connection until the parent has looked.
        (void)!read(ready[0], &byte, 1);
        _exit(0);
    }
    close(ready[0]);
    unique_fd release(ready[1]);

    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);
    uid_t uid = 0;
    std::string error;
    EXPECT_TRUE(socket_peer_uid(served.get(), &uid, &error)) << error;
    EXPECT_EQ(kNobody, uid);
    EXPECT_FALSE(socket_peer_is_same_user(served.get(), &error));
    EXPECT_NE(std::string::npos, error.find("65534")) << error;

    release.reset();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketPeerUid,
                         ::testing::Values(Family{"IPv4", AF_INET}, Family{"IPv6", AF_INET6}),
                         [](const auto& info) { return std::string(info.param.name); });

// An IPv4 client of a dual-stack listener: the served end is listed in
// /proc/net/tcp6 with mapped addresses, the client's in /proc/net/tcp.
TEST(SocketPeerUidLocal, AnIPv4ClientOfADualStackListenerIsFound) {
    unique_fd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.get(), 0);
    int off = 0;
    setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
        listen(listener.get(), 4) != 0) {
        GTEST_SKIP() << "no dual-stack socket on this host";
    }
    socklen_t length = sizeof(any);
    ASSERT_EQ(0, getsockname(listener.get(), reinterpret_cast<sockaddr*>(&any), &length));
    unique_fd client(connect_loopback(AF_INET, ntohs(any.sin6_port)));
    ASSERT_GE(client.get(), 0);
    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);
    ExpectBothEndsAreOurs(client.get(), served.get());
}

TEST(SocketPeerUidLocal, ALocalSocketPairNamesUs) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    unique_fd a(fds[0]), b(fds[1]);
    uid_t uid = 1;
    std::string error;
    ASSERT_TRUE(socket_peer_uid(a.get(), &uid, &error)) << error;
    EXPECT_EQ(geteuid(), uid);
}

TEST(SocketPeerUidLocal, AnUnconnectedSocketHasNoPeer) {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    uid_t uid = 0;
    std::string error;
    EXPECT_FALSE(socket_peer_uid(fd.get(), &uid, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
