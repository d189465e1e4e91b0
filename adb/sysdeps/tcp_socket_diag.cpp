#include "sysdeps/tcp_socket_diag.h"

#include "sysdeps/resource_shortage.h"

#include <errno.h>
#include <limits.h>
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

// A step of asking that failed: for want of descriptors or memory, it may
// work later.
TcpLookup failed_with(int error) {
    return is_resource_shortage(error) ? TcpLookup::kShortOfResources : TcpLookup::kUnknown;
}

// Asks for the one socket with the address pair. The kernel's lookup may
// hand back another socket than asked for (a listening one on the local
// port): the caller compares *found's addresses.
TcpLookup query(const TcpEndpoint& local, const TcpEndpoint& remote, TcpEndpoint* found_local,
                TcpEndpoint* found_remote, TcpSocketRecord* record, std::string* error) {
    unique_fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd < 0) {
        *error = StringPrintf("no socket diagnostics: %s", strerror(errno));
        return failed_with(errno);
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
        return failed_with(errno);
    }
    // The kernel answers while it takes the request: the reply is already
    // there, and waiting for one could only hang.
    alignas(nlmsghdr) char reply[8192];
    ssize_t length = TEMP_FAILURE_RETRY(recv(fd.get(), reply, sizeof(reply), MSG_DONTWAIT));
    if (length < 0) {
        *error = StringPrintf("no answer from the socket diagnostics: %s", strerror(errno));
        return failed_with(errno);
    }

    return read_diag_reply(reply, static_cast<size_t>(length), request.header.nlmsg_seq,
                           found_local, found_remote, record, error);
}

}  // namespace

TcpLookup read_diag_reply(const void* reply, size_t length, uint32_t sequence,
                          TcpEndpoint* found_local, TcpEndpoint* found_remote,
                          TcpSocketRecord* record, std::string* error) {
    // Messages are copied out before they are read: their lengths come from
    // the reply, which may end anywhere, aligned or not. Only a length that
    // fits in what is left is ever stepped over.
    const auto* bytes = static_cast<const uint8_t*>(reply);
    size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        memcpy(&header, bytes + offset, sizeof(header));
        size_t left = length - offset;
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) break;
        const uint8_t* body = bytes + offset + NLMSG_HDRLEN;
        size_t body_length = header.nlmsg_len > NLMSG_HDRLEN ? header.nlmsg_len - NLMSG_HDRLEN : 0;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_ERROR) {
                if (body_length < sizeof(nlmsgerr)) break;
                nlmsgerr answer;
                memcpy(&answer, body, sizeof(answer));
                if (answer.error == -ENOENT) return TcpLookup::kNotListed;
                // The kernel's codes are negative errno values; a reply may say anything.
                if (answer.error >= 0 || answer.error == INT_MIN) {
                    *error = "the socket diagnostics failed without a reason";
                    return TcpLookup::kUnknown;
                }
                *error = StringPrintf("the socket diagnostics failed: %s", strerror(-answer.error));
                return failed_with(-answer.error);
            }
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && body_length >= sizeof(inet_diag_msg)) {
                inet_diag_msg found;
                memcpy(&found, body, sizeof(found));
                const inet_diag_sockid& id = found.id;
                *found_local = endpoint_from(found.idiag_family, id.idiag_sport, id.idiag_src);
                *found_remote = endpoint_from(found.idiag_family, id.idiag_dport, id.idiag_dst);
                record->uid = found.idiag_uid;
                record->inode = found.idiag_inode;
                record->state = found.idiag_state;
                return TcpLookup::kFound;
            }
        }
        // The last message may come without the padding to the next.
        size_t step = NLMSG_ALIGN(static_cast<size_t>(header.nlmsg_len));
        if (step > left) break;
        offset += step;
    }
    *error = "the socket diagnostics gave no usable answer";
    return TcpLookup::kUnknown;
}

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
