#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/socket_peer_uid.h"
#include "adb/sysdeps/tcp_socket_lookup.h"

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

// How the kernel is asked: its socket diagnostics, or its listings alone
// (as on a system without the diagnostics).
struct Lookup {
    const char* name;
    bool listings_only;
};

void PrintTo(const Family& family, std::ostream* os) {
    *os << family.name;
}

void PrintTo(const Lookup& lookup, std::ostream* os) {
    *os << lookup.name;
}

// Sets the lookup for one case and puts it back.
class LookupMode {
  public:
    explicit LookupMode(const Lookup& lookup) {
        set_tcp_socket_diag_disabled_for_testing(lookup.listings_only);
    }
    ~LookupMode() { set_tcp_socket_diag_disabled_for_testing(false); }
};

class SocketPeerUid : public ::testing::TestWithParam<std::tuple<Family, Lookup>> {
  protected:
    const Family& family() const { return std::get<0>(GetParam()); }
    LookupMode mode_{std::get<1>(GetParam())};
};

TEST_P(SocketPeerUid, BothEndsOfALoopbackConnectionAreOurs) {
    uint16_t port = 0;
    unique_fd listener = listen_loopback(family().family, &port);
    if (listener < 0) GTEST_SKIP() << "no " << family().name << " loopback on this host";
    unique_fd client(connect_loopback(family().family, port));
    ASSERT_GE(client.get(), 0);
    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);

    ExpectBothEndsAreOurs(client.get(), served.get());
}

// The other user connects from a child process that dropped to nobody.
TEST_P(SocketPeerUid, AConnectionOfAnotherUserNamesThatUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
    uint16_t port = 0;
    unique_fd listener = listen_loopback(family().family, &port);
    if (listener < 0) GTEST_SKIP() << "no " << family().name << " loopback on this host";

    int ready[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[1]);
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(2);
        }
        int fd = connect_loopback(family().family, port);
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

// The peer sends its request and closes before the server looks: the kernel
// still lists its socket, finishing the close, but with no descriptor and
// root as its user, whoever made it.
TEST_P(SocketPeerUid, ARequestSentAndClosedBeforeTheLookHasNoOwner) {
    uint16_t port = 0;
    unique_fd listener = listen_loopback(family().family, &port);
    if (listener < 0) GTEST_SKIP() << "no " << family().name << " loopback on this host";
    unique_fd client(connect_loopback(family().family, port));
    ASSERT_GE(client.get(), 0);
    ASSERT_EQ(4, write(client.get(), "0004", 4));
    client.reset();
    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);
    // The request, then the end: the peer's close has reached this side.
    char buf[8];
    ASSERT_EQ(4, read(served.get(), buf, sizeof(buf)));
    ASSERT_EQ(0, read(served.get(), buf, sizeof(buf)));

    uid_t uid = 12345;
    std::string error;
    EXPECT_EQ(PeerOwner::kNoOwnerNow, socket_peer_owner(served.get(), &uid, &error)) << uid;
    EXPECT_FALSE(socket_peer_uid(served.get(), &uid, &error));
    EXPECT_FALSE(socket_peer_is_same_user(served.get(), &error));
    EXPECT_NE(std::string::npos, error.find("no owner")) << error;
}

// A connection waits to be accepted: the server's end has no owner until then.
TEST_P(SocketPeerUid, TheServersEndHasAnOwnerOnceAccepted) {
    uint16_t port = 0;
    unique_fd listener = listen_loopback(family().family, &port);
    if (listener < 0) GTEST_SKIP() << "no " << family().name << " loopback on this host";
    unique_fd client(connect_loopback(family().family, port));
    ASSERT_GE(client.get(), 0);
    uid_t uid = 12345;
    std::string error;
    EXPECT_EQ(PeerOwner::kNoOwnerNow, socket_peer_owner(client.get(), &uid, &error)) << uid;

    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);
    ExpectBothEndsAreOurs(client.get(), served.get());
}

const Lookup kLookups[] = {{"Diagnostics", false}, {"Listings", true}};

INSTANTIATE_TEST_SUITE_P(Loopback, SocketPeerUid,
                         ::testing::Combine(::testing::Values(Family{"IPv4", AF_INET},
                                                              Family{"IPv6", AF_INET6}),
                                            ::testing::ValuesIn(kLookups)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// A listening dual-stack socket on every address; port out.
unique_fd listen_dual_stack(uint16_t* port) {
    unique_fd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener < 0) return {};
    int off = 0;
    setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t length = sizeof(any);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
        listen(listener.get(), 4) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&any), &length) != 0) {
        return {};
    }
    *port = ntohs(any.sin6_port);
    return listener;
}

class SocketPeerUidLookup : public ::testing::TestWithParam<Lookup> {
  protected:
    // An accepted IPv4 loopback connection: client_ and served_.
    void connectOverLoopback() {
        uint16_t port = 0;
        listener_ = listen_loopback(AF_INET, &port);
        ASSERT_GE(listener_.get(), 0);
        client_.reset(connect_loopback(AF_INET, port));
        ASSERT_GE(client_.get(), 0);
        served_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(served_.get(), 0);
    }

    LookupMode mode_{GetParam()};
    unique_fd listener_, client_, served_;
};

// An IPv4 client of a dual-stack listener: the served end is an IPv6 socket
// with mapped addresses (listed in /proc/net/tcp6), the client's an IPv4 one
// (listed in /proc/net/tcp).
TEST_P(SocketPeerUidLookup, AnIPv4ClientOfADualStackListenerIsFound) {
    uint16_t port = 0;
    unique_fd listener = listen_dual_stack(&port);
    if (listener < 0) GTEST_SKIP() << "no dual-stack socket on this host";
    unique_fd client(connect_loopback(AF_INET, port));
    ASSERT_GE(client.get(), 0);
    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);
    ExpectBothEndsAreOurs(client.get(), served.get());
}

// Closes fd at once with a reset: the kernel keeps no record of its socket.
void close_with_reset(unique_fd fd) {
    linger now{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
}

// A peer that resets the connection while it is looked up takes both ends
// out of the kernel's records: that is no proof of a peer on another
// machine, and its owner is unknown.
TEST_P(SocketPeerUidLookup, AConnectionGoneFromBothEndsIsNotTakenForAnotherMachine) {
    ASSERT_NO_FATAL_FAILURE(connectOverLoopback());
    sockaddr_storage ours{}, theirs{};
    socklen_t ours_length = sizeof(ours), theirs_length = sizeof(theirs);
    ASSERT_EQ(0, getsockname(served_.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length));
    ASSERT_EQ(0, getpeername(served_.get(), reinterpret_cast<sockaddr*>(&theirs), &theirs_length));
    TcpEndpoint local = *tcp_endpoint_of(ours), remote = *tcp_endpoint_of(theirs);

    TcpSocketRecord record;
    std::string error;
    ASSERT_EQ(TcpLookup::kFound, find_tcp_socket_of_connection(local, remote, &record, &error)) << error;
    close_with_reset(std::move(client_));
    close_with_reset(std::move(served_));
    EXPECT_EQ(TcpLookup::kUnknown, find_tcp_socket_of_connection(local, remote, &record, &error));
    EXPECT_NE(std::string::npos, error.find("neither end")) << error;
}

// Runs `check` in a child process whose mount namespace has no /proc; its
// exit status, or -1 when the namespace cannot be made.
int run_without_proc(const std::function<int()>& check) {
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            umount2("/proc", MNT_DETACH) != 0 || access("/proc/net/tcp", F_OK) == 0) {
            _exit(100);
        }
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without /proc the listings are missing: the owner of every peer is
// unknown then, not "elsewhere". The diagnostics need no /proc.
TEST_P(SocketPeerUidLookup, WithoutProcTheOwnerIsUnknownUnlessTheDiagnosticsAnswer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
    ASSERT_NO_FATAL_FAILURE(connectOverLoopback());

    bool listings_only = GetParam().listings_only;
    int status = run_without_proc([&] {
        uid_t uid = 12345;
        std::string error;
        PeerOwner owner = socket_peer_owner(served_.get(), &uid, &error);
        fprintf(stderr, "owner %d uid %u: %s\n", static_cast<int>(owner), uid, error.c_str());
        if (listings_only) {
            return owner == PeerOwner::kUnknown &&
                                   error.find("/proc/net/tcp does not exist") != std::string::npos
                           ? 0
                           : 1;
        }
        return owner == PeerOwner::kKnown && uid == geteuid() ? 0 : 1;
    });
    if (status == 100) GTEST_SKIP() << "cannot make a mount namespace without /proc here";
    EXPECT_EQ(0, status);
}

INSTANTIATE_TEST_SUITE_P(Kernel, SocketPeerUidLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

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
