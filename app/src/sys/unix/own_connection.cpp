#include "util/own_connection.h"

#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

struct endpoint {
    bool valid;
    unsigned char address[16];  // IPv4 addresses as IPv4-mapped IPv6
    uint16_t port;
};

endpoint to_endpoint(const sockaddr_storage& ss, socklen_t len) {
    endpoint e = {};
    if (ss.ss_family == AF_INET && len >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        e.address[10] = 0xff;
        e.address[11] = 0xff;
        memcpy(&e.address[12], &in->sin_addr, 4);
        e.port = in->sin_port;
        e.valid = true;
    } else if (ss.ss_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        memcpy(e.address, &in6->sin6_addr, 16);
        e.port = in6->sin6_port;
        e.valid = true;
    }
    return e;
}

bool same(const endpoint& a, const endpoint& b) {
    return a.valid && b.valid && a.port == b.port && !memcmp(a.address, b.address, 16);
}

endpoint local_end(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    return getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) ? endpoint{} : to_endpoint(ss, len);
}

endpoint peer_end(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    return getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) ? endpoint{} : to_endpoint(ss, len);
}

}  // namespace

bool vl_net_is_own_connection(vl_socket accepted) {
    endpoint local = local_end(accepted);
    endpoint peer = peer_end(accepted);
    if (!local.valid || !peer.valid) {
        return false;
    }
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return false;
    }
    bool found = false;
    while (!found) {
        struct dirent* entry = readdir(dir);
        if (!entry) {
            break;
        }
        char* end;
        long fd = strtol(entry->d_name, &end, 10);
        if (*end || end == entry->d_name || fd == accepted || fd == dirfd(dir)) {
            continue;
        }
        // A descriptor closed (or reused) meanwhile just fails to match.
        struct stat st;
        if (fstat((int)fd, &st) || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        found = same(local_end((int)fd), peer) && same(peer_end((int)fd), local);
    }
    closedir(dir);
    return found;
}
