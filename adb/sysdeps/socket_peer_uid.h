#pragma once

// Who is at the other end of a connected local socket.
//
// A loopback TCP port is open to every user of the machine; a server that
// must only serve its own user asks for the owner of the peer's socket
// before it reads a byte. For TCP the kernel is asked for the socket whose
// local address is our remote address and whose remote address is our local
// address (see tcp_socket_lookup.h). For local-domain sockets the kernel
// hands the peer's credentials over directly (SO_PEERCRED).

#include <sys/types.h>

#include <string>

#include <android-base/unique_fd.h>

enum class PeerOwner {
    kKnown,             // the uid is the owner's
    kNotOnThisMachine,  // the kernel was asked and lists no such socket
    kNoOwnerNow,        // the owner cannot be told: the socket has no
                        // descriptor (closed, or not accepted yet)
    kUnknown,           // the owner cannot be told: the kernel could not
                        // be asked
};

// Who owns the peer's end of the connected socket fd (TCP over IPv4 or
// IPv6, or local-domain). *uid is set for kKnown only; *error says why for
// the others. Only kKnown names an owner: the others refuse any check.
//
// A socket whose owner has closed it stays listed for a while (finishing
// its close), as does a connection not yet accepted: the kernel then lists
// no descriptor for it and root as its user, whoever made it. Its owner is
// unknown: a request sent and closed at once must not pass for root's.
PeerOwner socket_peer_owner(android::base::borrowed_fd fd, uid_t* uid, std::string* error);

// True with the uid for kKnown; false with an error text otherwise.
bool socket_peer_uid(android::base::borrowed_fd fd, uid_t* uid, std::string* error);

// True when the peer's socket is owned by this process's effective uid.
// False, with an error text naming the other uid, when it belongs to another
// user or when its owner cannot be told.
bool socket_peer_is_same_user(android::base::borrowed_fd fd, std::string* error);
