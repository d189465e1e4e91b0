#pragma once

// Finding the kernel's record of the socket at the other end of a TCP
// connection of this machine: who owns it, and which socket it is.
//
// The kernel's socket diagnostics (netlink NETLINK_SOCK_DIAG) are asked
// for the one socket with the connection's address pair; it costs the same
// however many sockets the machine has. Where they cannot be used, the
// kernel's listings /proc/net/tcp and /proc/net/tcp6 are read instead.

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

#include <android-base/unique_fd.h>

// One end of a TCP connection, IPv4 addresses in their IPv6-mapped form so
// that an IPv4 socket and a dual-stack socket of the same address compare
// equal.
struct TcpEndpoint {
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;

    bool is_ipv4() const;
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
};

// Looks up the socket at the other end of the connected TCP socket fd.
TcpLookup find_tcp_peer_socket(android::base::borrowed_fd fd, TcpSocketRecord* record,
                               std::string* error);

// The same for the connection between `local` (our end) and `remote`.
TcpLookup find_tcp_socket_of_connection(const TcpEndpoint& local, const TcpEndpoint& remote,
                                        TcpSocketRecord* record, std::string* error);

// Makes every lookup read the listings, as on a system without socket
// diagnostics.
void set_tcp_socket_diag_disabled_for_testing(bool disabled);
