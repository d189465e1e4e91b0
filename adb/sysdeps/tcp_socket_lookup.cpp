/*
 * Finds the kernel's record of the socket at the other end of a TCP connection of this machine. It
 * asks the socket diagnostics first and falls back to the /proc listings. walk runs one source's
 * finder twice: first with the two ends swapped, for the peer, then as given, for our own end.
 * look_up_tcp_connection keeps the diagnostics' answer only when it lists either end; otherwise it
 * walks the listings and joins both sources' errors. find_tcp_socket_of_connection narrows that to
 * a TcpLookup, and find_tcp_peer_socket first reads the two ends from a descriptor. A process-wide
 * flag, set only through the test setter, skips the diagnostics.
 */
#include "sysdeps/tcp_socket_lookup.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include <android-base/stringprintf.h>

#include "sysdeps/tcp_socket_diag.h"
#include "sysdeps/tcp_socket_table.h"

using android::base::StringPrintf;

namespace {

// Atomic because lookups on any thread read it while the test setter may write it.
std::atomic<bool> diag_disabled{false};

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d): ten zero bytes, then two
// 0xff.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

using FindSocket = TcpLookup (*)(const TcpEndpoint& local, const TcpEndpoint& remote,
                                 TcpSocketRecord* record, std::string* error);

// The peer's socket (which sees the connection from the other side), then
// our own end in one source of the kernel's records. Our end is listed as
// long as the connection lasts: when it is missing too, the connection is
// gone (or the source does not list TCP sockets, or missed both).
TcpConnectionLookup walk(FindSocket find, const TcpEndpoint& local, const TcpEndpoint& remote,
                         TcpSocketRecord* record, std::string* error) {
    switch (find(remote, local, record, error)) {
        case TcpLookup::kFound:
            return TcpConnectionLookup::kPeerFound;
        case TcpLookup::kUnknown:
            return TcpConnectionLookup::kUnavailable;
        case TcpLookup::kShortOfResources:
            return TcpConnectionLookup::kShortOfResources;
        case TcpLookup::kNotListed:
            break;
    }
    // A scratch record, so that *record is never filled with our own end's record; only kPeerFound
    // leaves a meaningful *record.
    TcpSocketRecord ours;
    switch (find(local, remote, &ours, error)) {
        case TcpLookup::kFound:
            return TcpConnectionLookup::kPeerNotListed;
        case TcpLookup::kUnknown:
            return TcpConnectionLookup::kUnavailable;
        case TcpLookup::kShortOfResources:
            return TcpConnectionLookup::kShortOfResources;
        case TcpLookup::kNotListed:
            break;
    }
    return TcpConnectionLookup::kNeitherListed;
}

}  // namespace

std::array<uint8_t, 16> ipv4_mapped_address(const void* ipv4) {
    std::array<uint8_t, 16> mapped{};
    memcpy(mapped.data(), kMappedPrefix, sizeof(kMappedPrefix));
    memcpy(mapped.data() + sizeof(kMappedPrefix), ipv4, 4);
    return mapped;
}

// Only the 12-byte prefix is compared, so every endpoint built from an IPv4 address counts,
// whatever its last four bytes.
bool TcpEndpoint::is_ipv4() const {
    return memcmp(address.data(), kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

bool TcpEndpoint::is_any_address() const {
    static const uint8_t kZero[4] = {};
    return address == std::array<uint8_t, 16>{} || address == ipv4_mapped_address(kZero);
}

// Ports come back in host order through ntohs; any family other than AF_INET or AF_INET6 yields
// nothing.
std::optional<TcpEndpoint> tcp_endpoint_of(const sockaddr_storage& ss) {
    TcpEndpoint e;
    if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
        e.address = ipv4_mapped_address(&sin->sin_addr);
        e.port = ntohs(sin->sin_port);
        return e;
    }
    if (ss.ss_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        memcpy(e.address.data(), &sin6->sin6_addr, 16);
        e.port = ntohs(sin6->sin6_port);
        return e;
    }
    return std::nullopt;
}

TcpConnectionLookup look_up_tcp_connection(const TcpEndpoint& local, const TcpEndpoint& remote,
                                           TcpSocketRecord* record, std::string* error) {
    // Stays as the first half of the joined error when the diagnostics are disabled, so the caller
    // still learns why they gave no answer.
    std::string diag_error = "socket diagnostics not used";
    bool diag_short = false;
    if (!diag_disabled) {
        // Only an answer that lists at least one end is kept from the diagnostics; kNeitherListed,
        // kUnavailable and kShortOfResources all go on to the listings.
        TcpConnectionLookup result = walk(diag_find_tcp_socket, local, remote, record, &diag_error);
        if (result == TcpConnectionLookup::kPeerFound ||
            result == TcpConnectionLookup::kPeerNotListed) {
            return result;
        }
        // Remembered so that a passing shortage in the diagnostics still shows when the listings
        // then fail for good.
        diag_short = result == TcpConnectionLookup::kShortOfResources;
        // A kernel without TCP diagnostics answers "not found" for every
        // socket: the listings may know better.
        if (result == TcpConnectionLookup::kNeitherListed) {
            diag_error = "the socket diagnostics list neither end of the connection";
        }
    }
    std::string table_error;
    // Apart from failures, the listings' answer stands on its own and replaces whatever the
    // diagnostics said.
    TcpConnectionLookup result = walk(table_find_tcp_socket, local, remote, record, &table_error);
    switch (result) {
        case TcpConnectionLookup::kPeerFound:
        case TcpConnectionLookup::kPeerNotListed:
            break;
        case TcpConnectionLookup::kNeitherListed:
            *error = "the kernel lists neither end of the connection";
            break;
        case TcpConnectionLookup::kUnavailable:
        case TcpConnectionLookup::kShortOfResources:
            // Either source that failed only for want of descriptors or
            // memory may answer once they are back.
            *error = diag_error + "; " + table_error;
            // Example: the diagnostics were short of descriptors and the listings cannot be used
            // because /proc is missing. The result becomes kShortOfResources instead of
            // kUnavailable, and the error holds both reasons separated by "; ".
            if (diag_short) result = TcpConnectionLookup::kShortOfResources;
            break;
    }
    return result;
}

TcpLookup find_tcp_socket_of_connection(const TcpEndpoint& local, const TcpEndpoint& remote,
                                        TcpSocketRecord* record, std::string* error) {
    // kNeitherListed becomes kUnknown, not kNotListed. kNotListed is given only when our own end
    // is listed, which shows that the source saw the connection at all.
    switch (look_up_tcp_connection(local, remote, record, error)) {
        case TcpConnectionLookup::kPeerFound:
            return TcpLookup::kFound;
        case TcpConnectionLookup::kPeerNotListed:
            return TcpLookup::kNotListed;
        case TcpConnectionLookup::kShortOfResources:
            return TcpLookup::kShortOfResources;
        case TcpConnectionLookup::kNeitherListed:
        case TcpConnectionLookup::kUnavailable:
            break;
    }
    return TcpLookup::kUnknown;
}

TcpLookup find_tcp_peer_socket(android::base::borrowed_fd fd, TcpSocketRecord* record,
                               std::string* error) {
    // Zeroed storages, with their full sizes as in-out lengths; getsockname and getpeername shrink
    // the lengths to what they wrote.
    sockaddr_storage ours{};
    socklen_t ours_length = sizeof(ours);
    sockaddr_storage theirs{};
    socklen_t theirs_length = sizeof(theirs);
    // getpeername fails on a socket with no connected peer, so a listening or unconnected
    // descriptor ends here with kUnknown.
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 ||
        getpeername(fd.get(), reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
        *error = StringPrintf("cannot read the connection's addresses: %s", strerror(errno));
        return TcpLookup::kUnknown;
    }
    std::optional<TcpEndpoint> local = tcp_endpoint_of(ours);
    std::optional<TcpEndpoint> remote = tcp_endpoint_of(theirs);
    // A descriptor of another family, a Unix socket for instance, has no TCP endpoint to look up.
    if (!local || !remote) {
        *error = "the socket is not TCP over IPv4 or IPv6";
        return TcpLookup::kUnknown;
    }
    return find_tcp_socket_of_connection(*local, *remote, record, error);
}

TcpLookup find_tcp_listener(const TcpEndpoint& address, TcpSocketRecord* record,
                            std::string* error) {
    // Listeners are not searched for in the listings, so disabling the diagnostics makes every
    // listener lookup answer kUnknown.
    if (diag_disabled) {
        *error = "socket diagnostics not used";
        return TcpLookup::kUnknown;
    }
    return diag_find_tcp_listener(address, record, error);
}

// Process-wide: the setting holds for lookups on every thread until it is set back.
void set_tcp_socket_diag_disabled_for_testing(bool disabled) {
    diag_disabled = disabled;
}
