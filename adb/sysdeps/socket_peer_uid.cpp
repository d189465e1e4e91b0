#include "adb/sysdeps/socket_peer_uid.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/stringprintf.h>

#include "sysdeps/tcp_socket_lookup.h"
#include "sysdeps/tcp_state.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// The verdict on a peer that the kernel does not list while it lists our
// end: it is on another machine only when its address is not one of ours
// and it has not closed. A local socket that has closed may leave the
// kernel's records long before our end is accepted (a short TCP_LINGER2),
// and would then pass for another machine's.
PeerOwner unlisted_peer(android::base::borrowed_fd fd, const sockaddr_storage& theirs,
                        std::string* error) {
    if (own_tcp_state(fd) != TCP_ESTABLISHED) {
        *error = "the peer closed its end and is no longer listed: its owner cannot be told";
        return PeerOwner::kRefuse;
    }
    if (is_address_of_this_machine(theirs)) {
        *error = "the peer's address is this machine's but the kernel does not list its socket: "
                 "its owner cannot be told";
        return PeerOwner::kRefuse;
    }
    *error = "the peer's socket is not one of this machine's";
    return PeerOwner::kNotOnThisMachine;
}

PeerOwner tcp_peer_owner(android::base::borrowed_fd fd, const sockaddr_storage& ours,
                         uid_t* uid, std::string* error) {
    sockaddr_storage theirs{};
    socklen_t theirs_length = sizeof(theirs);
    if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
        if (errno == ENOTCONN) {
            *error = "the peer is gone (the connection was reset)";
            return PeerOwner::kRefuseOrWaitForAccept;
        }
        *error = StringPrintf("cannot read the peer's address: %s", strerror(errno));
        return PeerOwner::kRefuse;
    }
    std::optional<TcpEndpoint> local = tcp_endpoint_of(ours);
    std::optional<TcpEndpoint> remote = tcp_endpoint_of(theirs);
    if (!local || !remote) {
        *error = "the socket is not TCP over IPv4 or IPv6";
        return PeerOwner::kRefuse;
    }

    TcpSocketRecord record;
    std::string lookup_error;
    TcpConnectionLookup result = look_up_tcp_connection(*local, *remote, &record, &lookup_error);
    switch (result) {
        case TcpConnectionLookup::kPeerFound:
            if (record.inode == 0) {
                *error = "the peer's socket has no owner now (closed, or not accepted yet)";
                return PeerOwner::kRefuseOrWaitForAccept;
            }
            *uid = record.uid;
            return PeerOwner::kKnown;
        case TcpConnectionLookup::kPeerNotListed:
            return unlisted_peer(fd, theirs, error);
        case TcpConnectionLookup::kNeitherListed:
        case TcpConnectionLookup::kUnavailable:
        case TcpConnectionLookup::kShortOfResources:
            break;
    }
    // Read after the lookup: a connection still open now was open while the
    // kernel was asked, and our end was there to be listed.
    if (own_tcp_state(fd) == TCP_CLOSE) {
        *error = "the peer is gone (the connection was reset)";
        return PeerOwner::kRefuseOrWaitForAccept;
    }
    if (result == TcpConnectionLookup::kNeitherListed) {
        *error = "cannot tell who owns the peer's socket: " + lookup_error;
        return PeerOwner::kRefuse;
    }
    if (result == TcpConnectionLookup::kShortOfResources) {
        *error = "cannot ask the kernel who owns the peer's socket for now: " + lookup_error;
        return PeerOwner::kRefuseAndPause;
    }
    *error = "cannot ask the kernel who owns the peer's socket: " + lookup_error;
    return PeerOwner::kStopAsking;
}

}  // namespace

std::string peer_of_another_user(uid_t uid) {
    return StringPrintf("the peer belongs to uid %u, not to uid %u", static_cast<unsigned>(uid),
                        static_cast<unsigned>(geteuid()));
}

// The kernel lets a socket bind only to an address of this machine (unless
// non-local binds are allowed, which then reads as "local": refused).
bool is_address_of_this_machine(const sockaddr_storage& address) {
    sockaddr_storage probe = address;
    socklen_t length = sizeof(sockaddr_in6);
    if (address.ss_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&probe);
        sin6->sin6_port = 0;
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            memcpy(&sin.sin_addr, sin6->sin6_addr.s6_addr + 12, 4);
            memset(&probe, 0, sizeof(probe));
            memcpy(&probe, &sin, sizeof(sin));
            length = sizeof(sin);
        }
    } else if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&probe)->sin_port = 0;
        length = sizeof(sockaddr_in);
    } else {
        return true;
    }
    unique_fd s(socket(probe.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s < 0) return true;
    int on = 1;
    // Binding to port 0 would take a port from the ephemeral range.
    setsockopt(s.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&probe), length) == 0) return true;
    return errno != EADDRNOTAVAIL;
}

PeerOwner socket_peer_owner(android::base::borrowed_fd fd, uid_t* uid, std::string* error) {
    sockaddr_storage ours{};
    socklen_t ours_length = sizeof(ours);
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0) {
        *error = StringPrintf("cannot read the socket's own address: %s", strerror(errno));
        return PeerOwner::kRefuse;
    }

    if (ours.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            *error = StringPrintf("cannot read the peer's credentials: %s", strerror(errno));
            return PeerOwner::kRefuse;
        }
        *uid = credentials.uid;
        return PeerOwner::kKnown;
    }
    return tcp_peer_owner(fd, ours, uid, error);
}

bool socket_peer_uid(android::base::borrowed_fd fd, uid_t* uid, std::string* error) {
    return socket_peer_owner(fd, uid, error) == PeerOwner::kKnown;
}

bool socket_peer_is_same_user(android::base::borrowed_fd fd, std::string* error) {
    uid_t uid = 0;
    if (!socket_peer_uid(fd, &uid, error)) return false;
    if (uid != geteuid()) {
        *error = peer_of_another_user(uid);
        return false;
    }
    return true;
}
