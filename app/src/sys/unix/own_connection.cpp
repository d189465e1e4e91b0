#include "util/own_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

// The other end of the connection is looked up by its addresses in the
// kernel's socket tables, and its inode among this process's descriptors by
// name only: the descriptors of other threads are never touched.

namespace {

// An address as the kernel's tables print it ("0100007F:A3B7"; IPv6 and
// IPv4-mapped addresses as four 32-bit words).
struct table_address {
    char ipv4[16];      // empty when the address is not IPv4
    char ipv6[48];
};

bool to_table_address(const sockaddr_storage& ss, socklen_t len, table_address* out) {
    memset(out, 0, sizeof(*out));
    uint32_t words[4];
    unsigned port;
    if (ss.ss_family == AF_INET && len >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        port = ntohs(in->sin_port);
        snprintf(out->ipv4, sizeof(out->ipv4), "%08X:%04X", in->sin_addr.s_addr, port);
        // The same address as a dual-stack socket shows it.
        unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        memcpy(&mapped[12], &in->sin_addr, 4);
        memcpy(words, mapped, 16);
    } else if (ss.ss_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        port = ntohs(in6->sin6_port);
        memcpy(words, &in6->sin6_addr, 16);
    } else {
        return false;
    }
    snprintf(out->ipv6, sizeof(out->ipv6), "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
             port);
    return true;
}

// The inode of the socket with these local and remote addresses in one of
// the kernel's tables, or 0.
unsigned long find_inode(const char* table, const char* local, const char* remote) {
    if (!*local || !*remote) {
        return 0;
    }
    FILE* f = fopen(table, "re");
    if (!f) {
        return 0;
    }
    unsigned long found = 0;
    char line[512];
    while (!found && fgets(line, sizeof(line), f)) {
        char line_local[64], line_remote[64];
        unsigned long inode;
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
        if (sscanf(line, "%*u: %63s %63s %*x %*s %*s %*s %*u %*u %lu", line_local, line_remote, &inode) == 3 &&
            !strcasecmp(line_local, local) && !strcasecmp(line_remote, remote)) {
            found = inode;
        }
    }
    fclose(f);
    return found;
}

bool process_holds_socket(unsigned long inode) {
    char wanted[64];
    snprintf(wanted, sizeof(wanted), "socket:[%lu]", inode);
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
        char path[sizeof("/proc/self/fd/") + sizeof(entry->d_name)];
        char target[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%s", entry->d_name);
        ssize_t n = readlink(path, target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            found = !strcmp(target, wanted);
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

bool vl_net_is_own_connection(vl_socket accepted) {
    sockaddr_storage local_ss, peer_ss;
    socklen_t local_len = sizeof(local_ss);
    socklen_t peer_len = sizeof(peer_ss);
    table_address local, peer;
    if (getsockname(accepted, reinterpret_cast<sockaddr*>(&local_ss), &local_len) ||
        getpeername(accepted, reinterpret_cast<sockaddr*>(&peer_ss), &peer_len) ||
        !to_table_address(local_ss, local_len, &local) || !to_table_address(peer_ss, peer_len, &peer)) {
        return false;
    }
    // The other end: its local address is our peer, its remote one ours.
    unsigned long inode = find_inode("/proc/net/tcp", peer.ipv4, local.ipv4);
    if (!inode) {
        inode = find_inode("/proc/net/tcp6", peer.ipv6, local.ipv6);
    }
    return inode && process_holds_socket(inode);
}
