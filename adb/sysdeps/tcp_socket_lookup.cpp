#include "sysdeps/tcp_socket_lookup.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include <atomic>

#include <android-base/stringprintf.h>

#include "sysdeps/tcp_socket_diag.h"
#include "sysdeps/tcp_socket_table.h"

using android::base::StringPrintf;

namespace {

std::atomic<bool> diag_disabled{false};

}  // namespace

bool TcpEndpoint::is_ipv4() const {
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(address.data(), kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

std::optional<TcpEndpoint> tcp_endpoint_of(const sockaddr_storage& ss) {
    TcpEndpoint e;
    if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
        e.address[10] = 0xff;
        e.address[11] = 0xff;
        memcpy(e.address.data() + 12, &sin->sin_addr, 4);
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

TcpLookup find_tcp_peer_socket(android::base::borrowed_fd fd, TcpSocketRecord* record,
                               std::string* error) {
    sockaddr_storage ours{};
    socklen_t ours_length = sizeof(ours);
    sockaddr_storage theirs{};
    socklen_t theirs_length = sizeof(theirs);
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 ||
        getpeername(fd.get(), reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
        *error = StringPrintf("cannot read the connection's addresses: %s", strerror(errno));
        return TcpLookup::kUnknown;
    }
    std::optional<TcpEndpoint> local = tcp_endpoint_of(ours);
    std::optional<TcpEndpoint> remote = tcp_endpoint_of(theirs);
    if (!local || !remote) {
        *error = "the socket is not TCP over IPv4 or IPv6";
        return TcpLookup::kUnknown;
    }
    return find_tcp_socket_of_connection(*local, *remote, record, error);
}

// "Not listed" means "on another machine" only while the kernel still lists
// our own end of the connection: a peer that resets the connection while it
// is being looked up takes both ends out of the kernel's records, and must
// not pass for a peer elsewhere.
TcpLookup find_tcp_socket_of_connection(const TcpEndpoint& local, const TcpEndpoint& remote,
                                        TcpSocketRecord* record, std::string* error) {
    // The peer's socket sees the connection from the other side.
    std::string diag_error = "socket diagnostics not used";
    if (!diag_disabled) {
        TcpLookup result = diag_find_tcp_socket(remote, local, record, &diag_error);
        if (result == TcpLookup::kFound) return result;
        if (result == TcpLookup::kNotListed) {
            // A kernel without TCP diagnostics answers "not found" too: asked
            // for our own end, which exists while the connection does, it
            // tells which it is.
            TcpSocketRecord ours_record;
            TcpLookup own = diag_find_tcp_socket(local, remote, &ours_record, &diag_error);
            if (own == TcpLookup::kFound) return TcpLookup::kNotListed;
            if (own == TcpLookup::kNotListed) diag_error = "no socket diagnostics for TCP";
        }
    }
    std::string table_error;
    TcpLookup result = table_find_tcp_socket(remote, local, record, &table_error);
    if (result == TcpLookup::kNotListed) {
        TcpSocketRecord ours_record;
        TcpLookup own = table_find_tcp_socket(local, remote, &ours_record, &table_error);
        if (own == TcpLookup::kFound) return TcpLookup::kNotListed;
        if (own == TcpLookup::kNotListed) table_error = "the kernel lists neither end of the connection";
        result = TcpLookup::kUnknown;
    }
    if (result == TcpLookup::kUnknown) *error = diag_error + "; " + table_error;
    return result;
}

void set_tcp_socket_diag_disabled_for_testing(bool disabled) {
    diag_disabled = disabled;
}
