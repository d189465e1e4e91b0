#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/peer_admission.h"
#include "adb/sysdeps/socket_peer_uid.h"
#include "adb/sysdeps/tcp_socket_lookup.h"
#include "adb/sysdeps/tcp_socket_table.h"
#include "support/as_nobody.h"
#include "support/isolated_child.h"
#include "support/peer_lookup.h"
#include "support/temp_dir.h"

using android::base::unique_fd;

namespace {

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

void PrintTo(const Family& family, std::ostream* os) {
    *os << family.name;
}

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
        if (!become_nobody()) _exit(2);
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
    EXPECT_EQ(kNobodyUid, uid);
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
    EXPECT_EQ(PeerOwner::kRefuseOrWaitForAccept, socket_peer_owner(served.get(), &uid, &error))
            << uid;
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
    EXPECT_EQ(PeerOwner::kRefuseOrWaitForAccept, socket_peer_owner(client.get(), &uid, &error))
            << uid;

    unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.get(), 0);
    ExpectBothEndsAreOurs(client.get(), served.get());
}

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

// Without /proc the listings are missing: the owner of every peer is
// unknown then, not "elsewhere", and no connection can be told apart. The
// diagnostics need no /proc.
TEST_P(SocketPeerUidLookup, WithoutProcTheOwnerIsUnknownUnlessTheDiagnosticsAnswer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
    ASSERT_NO_FATAL_FAILURE(connectOverLoopback());

    bool listings_only = GetParam().listings_only;
    EXPECT_ISOLATED_CHILD_PASSES(kWithoutProc, [&] {
        uid_t uid = 12345;
        std::string error;
        PeerOwner owner = socket_peer_owner(served_.get(), &uid, &error);
        std::string reason;
        PeerVerdict verdict = admit_peer(served_.get(), true, &reason);
        if (listings_only) {
            EXPECT_EQ(PeerOwner::kStopAsking, owner) << error;
            EXPECT_NE(std::string::npos, error.find("/proc/net/tcp does not exist")) << error;
            EXPECT_EQ(PeerVerdict::kStopListening, verdict) << reason;
        } else {
            EXPECT_EQ(PeerOwner::kKnown, owner) << error;
            EXPECT_EQ(geteuid(), uid);
            EXPECT_EQ(PeerVerdict::kServe, verdict) << reason;
        }
    });
}

// A read of the listings that fails part way may have missed the peer: no
// "not listed" is drawn from it.
class SocketPeerUidListings : public SocketPeerUidLookup {};

TEST_P(SocketPeerUidListings, AListingThatCannotBeReadIsNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(connectOverLoopback());
    TempDir folder;
    // Opening a folder works; reading it fails.
    ASSERT_EQ(0, mkdir((folder.path() + "/tcp").c_str(), 0700));
    ASSERT_EQ(0, mkdir((folder.path() + "/tcp6").c_str(), 0700));
    set_tcp_listings_folder_for_testing(folder.path());
    uid_t uid = 12345;
    std::string error;
    PeerOwner owner = socket_peer_owner(served_.get(), &uid, &error);
    set_tcp_listings_folder_for_testing("/proc/net");
    EXPECT_EQ(PeerOwner::kStopAsking, owner) << error;
    EXPECT_NE(std::string::npos, error.find(strerror(EISDIR))) << error;
}

// A peer that resets the connection before it is looked up is gone: it is
// refused like any stranger, and the lookup itself still works.
TEST_P(SocketPeerUidLookup, APeerThatResetTheConnectionIsRefused) {
    ASSERT_NO_FATAL_FAILURE(connectOverLoopback());
    close_with_reset(std::move(client_));
    char byte;
    ASSERT_EQ(-1, read(served_.get(), &byte, 1));
    ASSERT_EQ(ECONNRESET, errno);

    uid_t uid = 12345;
    std::string error;
    EXPECT_EQ(PeerOwner::kRefuseOrWaitForAccept, socket_peer_owner(served_.get(), &uid, &error))
            << error;
    EXPECT_NE(std::string::npos, error.find("reset")) << error;
    std::string reason;
    EXPECT_EQ(PeerVerdict::kRefuse, admit_peer(served_.get(), true, &reason)) << reason;
}

// A local peer that closes with a short TCP_LINGER2 leaves the kernel's
// records within about a second, while our end waits to be served: it must
// not pass for a peer on another machine.
TEST_P(SocketPeerUidLookup, ALocalPeerGoneFromTheRecordsIsNotTakenForAnotherMachine) {
    uint16_t port = 0;
    listener_ = listen_loopback(AF_INET, &port);
    ASSERT_GE(listener_.get(), 0);
    int one_second = 1;
    client_.reset(connect_loopback(AF_INET, port));
    ASSERT_GE(client_.get(), 0);
    ASSERT_EQ(0, setsockopt(client_.get(), IPPROTO_TCP, TCP_LINGER2, &one_second,
                            sizeof(one_second)));
    served_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served_.get(), 0);
    sockaddr_storage ours{}, theirs{};
    socklen_t ours_length = sizeof(ours), theirs_length = sizeof(theirs);
    ASSERT_EQ(0, getsockname(served_.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length));
    ASSERT_EQ(0, getpeername(served_.get(), reinterpret_cast<sockaddr*>(&theirs), &theirs_length));
    TcpEndpoint local = *tcp_endpoint_of(ours), remote = *tcp_endpoint_of(theirs);
    client_.reset();

    TcpSocketRecord record;
    std::string error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TcpConnectionLookup found;
    while ((found = look_up_tcp_connection(local, remote, &record, &error)) ==
                   TcpConnectionLookup::kPeerFound &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(TcpConnectionLookup::kPeerNotListed, found) << error;

    uid_t uid = 12345;
    EXPECT_EQ(PeerOwner::kRefuse, socket_peer_owner(served_.get(), &uid, &error)) << error;
    std::string reason;
    EXPECT_EQ(PeerVerdict::kRefuse, admit_peer(served_.get(), true, &reason)) << reason;
}

INSTANTIATE_TEST_SUITE_P(Kernel, SocketPeerUidLookup, ::testing::ValuesIn(kLookups),
                         LookupName());
INSTANTIATE_TEST_SUITE_P(Kernel, SocketPeerUidListings, ::testing::Values(kLookups[1]),
                         LookupName());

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
