#pragma once

// Finding the kernel's record of the socket at the other end of a TCP
// connection of this machine: who owns it, and which socket it is.
//
// The kernel's socket diagnostics (netlink NETLINK_SOCK_DIAG) are asked
// for the one socket with the connection's address pair; it costs the same
// however many sockets the machine has. Where they cannot be used, the
// kernel's listings /proc/net/tcp and /proc/net/tcp6 are read instead.

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

#include <android-base/unique_fd.h>

// An IPv4 address (4 bytes in network order) in its IPv6-mapped form.
std::array<uint8_t, 16> ipv4_mapped_address(const void* ipv4);

// One end of a TCP connection, IPv4 addresses in their IPv6-mapped form so
// that an IPv4 socket and a dual-stack socket of the same address compare
// equal.
struct TcpEndpoint {
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;

    bool is_ipv4() const;
    // The unspecified address, IPv4's or IPv6's (a socket bound to every
    // interface).
    bool is_any_address() const;
    bool operator==(const TcpEndpoint& other) const {
        return port == other.port && address == other.address;
    }
};

// The endpoint of an IPv4 or IPv6 socket address; nothing for other families.
std::optional<TcpEndpoint> tcp_endpoint_of(const sockaddr_storage& address);

// What the kernel lists for one socket. An inode of 0 means the socket has
// no descriptor any more (its owner closed it) or none yet (the connection
// waits to be accepted); the uid listed then is not its owner's.
struct TcpSocketRecord {
    uid_t uid = 0;
    uint64_t inode = 0;
    unsigned state = 0;
};

enum class TcpLookup {
    kFound,      // *record filled in
    kNotListed,  // no socket of this machine has these addresses
    kUnknown,    // the kernel could not be asked; *error says why
    kShortOfResources,  // not now: the process is short of descriptors or
                        // memory to ask (a passing failure); *error says why
};

// What the kernel lists for a connection: the peer's socket is asked for
// first, then (when the peer is not listed) our own end, which exists as
// long as the connection does.
enum class TcpConnectionLookup {
    kPeerFound,      // *record is the peer's socket
    kPeerNotListed,  // our own end is listed, the peer's socket is not
    kNeitherListed,  // the connection is gone, or was missed by a listing
    kUnavailable,    // the kernel could not be asked; *error says why
    kShortOfResources,  // not now: short of descriptors or memory to ask
                        // either source, or one that could answer later
};

// Looks up the socket at the other end of the connection between `local`
// (our end) and `remote`.
TcpConnectionLookup look_up_tcp_connection(const TcpEndpoint& local, const TcpEndpoint& remote,
                                           TcpSocketRecord* record, std::string* error);

// Looks up the socket at the other end of the connected TCP socket fd.
// kNotListed only when our own end is listed (see look_up_tcp_connection);
// kUnknown (or kShortOfResources) when the owner cannot be told, *error
// saying why.
TcpLookup find_tcp_peer_socket(android::base::borrowed_fd fd, TcpSocketRecord* record,
                               std::string* error);

// The same for the connection between `local` (our end) and `remote`.
TcpLookup find_tcp_socket_of_connection(const TcpEndpoint& local, const TcpEndpoint& remote,
                                        TcpSocketRecord* record, std::string* error);

// The socket listening at `address`, where connections to it wait to be
// accepted: bound to that address or to every interface. Through the
// socket diagnostics only; kUnknown when they cannot be asked.
TcpLookup find_tcp_listener(const TcpEndpoint& address, TcpSocketRecord* record,
                            std::string* error);

// Makes every lookup read the listings, as on a system without socket
// diagnostics.
void set_tcp_socket_diag_disabled_for_testing(bool disabled);
