#pragma once

// Who is at the other end of a connected local socket.
//
// A loopback TCP port is open to every user of the machine; a server that
// must only serve its own user asks for the owner of the peer's socket
// before it reads a byte. For TCP the kernel is asked for the socket whose
// local address is our remote address and whose remote address is our local
// address (see tcp_socket_lookup.h). For local-domain sockets the kernel
// hands the peer's credentials over directly (SO_PEERCRED).

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

#include <android-base/unique_fd.h>

// Named for what the caller does with the connection.
enum class PeerOwner {
    kKnown,             // compare the uid, the owner's
    kNotOnThisMachine,  // the kernel lists our end but not the peer's, and
                        // the peer's address is not one of this machine's:
                        // serve it only where other machines are served
    kRefuseOrWaitForAccept,  // no descriptor holds the peer's socket: it is
                             // gone (closed, reset), or, seen from a client,
                             // the server has not accepted the connection yet
    kRefuse,            // the owner cannot be told: a local peer the kernel
                        // does not list, a peer that closed and left the
                        // kernel's records, a connection listed on neither end
    kRefuseAndPause,    // the kernel cannot be asked now: this process is
                        // short of descriptors or memory; pause, then go on
    kStopAsking,        // the kernel cannot be asked at all (neither its
                        // socket diagnostics nor its listings): no connection
                        // can be told apart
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

// "the peer belongs to uid <uid>, not to uid <this process's>"
std::string peer_of_another_user(uid_t uid);

// Whether the address (IPv4, IPv6 or IPv4-mapped) is one of this machine's
// own, as the kernel's routing has it in the caller's network namespace.
// True also when that cannot be told.
bool is_address_of_this_machine(const sockaddr_storage& address);
