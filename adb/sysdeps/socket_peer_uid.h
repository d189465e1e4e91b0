#pragma once

// Who is at the other end of a connected local socket.
//
// A loopback TCP port is open to every user of the machine; a server that
// must only serve its own user asks for the owner of the peer's socket
// before it reads a byte. For TCP the kernel lists every socket with its
// owner in /proc/net/tcp and /proc/net/tcp6: the peer's entry is the one
// whose local address is our remote address and whose remote address is
// our local address. For local-domain sockets the kernel hands the peer's
// credentials over directly (SO_PEERCRED).

#include <sys/types.h>

#include <string>

#include <android-base/unique_fd.h>

// The error text of socket_peer_uid for a TCP peer that this machine's
// kernel does not list: a peer on another machine.
extern const char kPeerNotOnThisMachine[];

// The uid owning the peer's end of the connected socket fd (TCP over IPv4 or
// IPv6, or local-domain). Returns false with an error text when it cannot be
// told: the socket is not connected, the peer is not on this machine, or its
// socket has already gone away.
bool socket_peer_uid(android::base::borrowed_fd fd, uid_t* uid, std::string* error);

// True when the peer's socket is owned by this process's effective uid.
// False, with an error text naming the other uid, when it belongs to another
// user or when its owner cannot be told.
bool socket_peer_is_same_user(android::base::borrowed_fd fd, std::string* error);
