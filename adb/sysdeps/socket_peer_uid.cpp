#include "adb/sysdeps/socket_peer_uid.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/stringprintf.h>

#include "sysdeps/tcp_socket_lookup.h"

using android::base::StringPrintf;

PeerOwner socket_peer_owner(android::base::borrowed_fd fd, uid_t* uid, std::string* error) {
    sockaddr_storage ours{};
    socklen_t ours_length = sizeof(ours);
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0) {
        *error = StringPrintf("cannot read the socket's own address: %s", strerror(errno));
        return PeerOwner::kUnknown;
    }

    if (ours.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            *error = StringPrintf("cannot read the peer's credentials: %s", strerror(errno));
            return PeerOwner::kUnknown;
        }
        *uid = credentials.uid;
        return PeerOwner::kKnown;
    }

    TcpSocketRecord record;
    std::string lookup_error;
    switch (find_tcp_peer_socket(fd, &record, &lookup_error)) {
        case TcpLookup::kFound:
            if (record.inode == 0) {
                *error = "the peer's socket has no owner now (closed, or not accepted yet)";
                return PeerOwner::kNoOwnerNow;
            }
            *uid = record.uid;
            return PeerOwner::kKnown;
        case TcpLookup::kNotListed:
            *error = "the peer's socket is not one of this machine's";
            return PeerOwner::kNotOnThisMachine;
        case TcpLookup::kUnknown:
            break;
    }
    *error = "cannot tell who owns the peer's socket: " + lookup_error;
    return PeerOwner::kUnknown;
}

bool socket_peer_uid(android::base::borrowed_fd fd, uid_t* uid, std::string* error) {
    return socket_peer_owner(fd, uid, error) == PeerOwner::kKnown;
}

bool socket_peer_is_same_user(android::base::borrowed_fd fd, std::string* error) {
    uid_t uid = 0;
    if (!socket_peer_uid(fd, &uid, error)) return false;
    uid_t own = geteuid();
    if (uid != own) {
        *error = StringPrintf("the peer belongs to uid %u, not to uid %u", static_cast<unsigned>(uid),
                              static_cast<unsigned>(own));
        return false;
    }
    return true;
}
