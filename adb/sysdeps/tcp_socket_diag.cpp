#include "sysdeps/tcp_socket_diag.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The kernel's socket id holds addresses as four 32-bit words in network
// order: an IPv4 address in the first word.
void put_endpoint(const TcpEndpoint& e, bool ipv4, __be16* port, __be32* words) {
    *port = htons(e.port);
    if (ipv4) {
        memcpy(words, e.address.data() + 12, 4);
    } else {
        memcpy(words, e.address.data(), 16);
    }
}

TcpEndpoint endpoint_from(uint8_t family, __be16 port, const __be32* words) {
    TcpEndpoint e;
    e.port = ntohs(port);
    if (family == AF_INET) {
        e.address = ipv4_mapped_address(words);
    } else {
        memcpy(e.address.data(), words, 16);
    }
    return e;
}

// Asks for the one socket with the address pair. The kernel's lookup may
// hand back another socket than asked for (a listening one on the local
// port): the caller compares *found's addresses.
TcpLookup query(const TcpEndpoint& local, const TcpEndpoint& remote, TcpEndpoint* found_local,
                TcpEndpoint* found_remote, TcpSocketRecord* record, std::string* error) {
    unique_fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd < 0) {
        *error = StringPrintf("no socket diagnostics: %s", strerror(errno));
        return TcpLookup::kUnknown;
    }

    // An IPv4 pair is asked for as IPv4: the kernel's IPv4 lookup also
    // finds a dual-stack socket that carries the same connection.
    bool ipv4 = local.is_ipv4() && remote.is_ipv4();
    Request request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = ipv4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    put_endpoint(local, ipv4, &request.body.id.idiag_sport, request.body.id.idiag_src);
    put_endpoint(remote, ipv4, &request.body.id.idiag_dport, request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (TEMP_FAILURE_RETRY(sendto(fd.get(), &request, sizeof(request), 0,
                                  reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel))) < 0) {
        *error = StringPrintf("cannot ask the socket diagnostics: %s", strerror(errno));
        return TcpLookup::kUnknown;
    }
    // The kernel answers while it takes the request: the reply is already
    // there, and waiting for one could only hang.
    alignas(nlmsghdr) char reply[8192];
    ssize_t length = TEMP_FAILURE_RETRY(recv(fd.get(), reply, sizeof(reply), MSG_DONTWAIT));
    if (length < 0) {
        *error = StringPrintf("no answer from the socket diagnostics: %s", strerror(errno));
        return TcpLookup::kUnknown;
    }

    size_t left = static_cast<size_t>(length);
    for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
        if (message->nlmsg_type == NLMSG_ERROR) {
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
            int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
            if (code == ENOENT) return TcpLookup::kNotListed;
            *error = StringPrintf("the socket diagnostics failed: %s", strerror(code));
            return TcpLookup::kUnknown;
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        *found_local = endpoint_from(found->idiag_family, found->id.idiag_sport, found->id.idiag_src);
        *found_remote =
                endpoint_from(found->idiag_family, found->id.idiag_dport, found->id.idiag_dst);
        record->uid = found->idiag_uid;
        record->inode = found->idiag_inode;
        record->state = found->idiag_state;
        return TcpLookup::kFound;
    }
    *error = "the socket diagnostics gave no usable answer";
    return TcpLookup::kUnknown;
}

}  // namespace

TcpLookup diag_find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote,
                               TcpSocketRecord* record, std::string* error) {
    TcpEndpoint found_local;
    TcpEndpoint found_remote;
    TcpSocketRecord found;
    TcpLookup result = query(local, remote, &found_local, &found_remote, &found, error);
    if (result != TcpLookup::kFound) return result;
    // Without a connection of these addresses the kernel's lookup may hand
    // back a listening socket on the local port: not this one.
    if (!(found_local == local && found_remote == remote)) return TcpLookup::kNotListed;
    *record = found;
    return TcpLookup::kFound;
}

TcpLookup diag_find_tcp_listener(const TcpEndpoint& address, TcpSocketRecord* record,
                                 std::string* error) {
    // Asked for a connection from nowhere, the kernel finds no connection
    // and hands back the listener that would take one.
    TcpEndpoint nowhere;
    if (address.is_ipv4()) nowhere.address[10] = nowhere.address[11] = 0xff;
    TcpEndpoint found_local;
    TcpEndpoint found_remote;
    TcpSocketRecord found;
    TcpLookup result = query(address, nowhere, &found_local, &found_remote, &found, error);
    if (result != TcpLookup::kFound) return result;
    if (found.state != TCP_LISTEN || found_local.port != address.port ||
        !(found_local.address == address.address || found_local.is_any_address())) {
        return TcpLookup::kNotListed;
    }
    *record = found;
    return TcpLookup::kFound;
}
