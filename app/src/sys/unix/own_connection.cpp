#include "util/own_connection.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "adb/sysdeps/tcp_socket_lookup.h"
#include "util/log.h"

// The other end of the connection is looked up by its addresses in the
// kernel's socket records, and its inode among this process's descriptors by
// name only: the descriptors of other threads are never touched.

namespace {

enum vl_connection_origin process_holds_socket(uint64_t inode) {
    char wanted[64];
    snprintf(wanted, sizeof(wanted), "socket:[%llu]", static_cast<unsigned long long>(inode));
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        LOGE("Cannot tell where a connection comes from: cannot list /proc/self/fd: %s",
             strerror(errno));
        return VL_CONNECTION_UNKNOWN;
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
    return found ? VL_CONNECTION_OWN : VL_CONNECTION_OTHER;
}

}  // namespace

enum vl_connection_origin vl_net_connection_origin(vl_socket accepted) {
    TcpSocketRecord record;
    std::string error;
    switch (find_tcp_peer_socket(accepted, &record, &error)) {
        case TcpLookup::kFound:
            // A socket without a descriptor (its owner closed it) is nobody's.
            return record.inode ? process_holds_socket(record.inode) : VL_CONNECTION_OTHER;
        case TcpLookup::kNotListed:
            return VL_CONNECTION_OTHER;
        case TcpLookup::kUnknown:
            break;
    }
    LOGE("Cannot tell where a connection comes from: %s", error.c_str());
    return VL_CONNECTION_UNKNOWN;
}
