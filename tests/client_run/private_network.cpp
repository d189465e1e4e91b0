/*
 * Gives the caller a network namespace of its own with a working loopback: unshare, then read the
 * loopback's flags over a throwaway UDP socket and write them back with IFF_UP; each failure puts
 * the errno text in *error and returns false.
 */
#include "private_network.h"

#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

bool enter_private_network(std::string* error) {
    if (unshare(CLONE_NEWNET) != 0) {
        *error = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return false;
    }
    struct ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Read-modify-write, so the loopback's other flags stay as they are.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok) {
        *error = std::string("bringing the loopback up: ") + strerror(errno);
    }
    close(fd);
    return ok;
}
