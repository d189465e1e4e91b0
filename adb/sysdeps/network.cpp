/*
 * Sets TCP keep-alive options on a socket with setsockopt, stopping at the first call that fails.
 */
#include "adb/sysdeps/network.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

bool set_int_option(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

constexpr int kKeepaliveProbeCount = 10;

}  // namespace

bool set_tcp_keepalive(int fd, int interval_sec) {
    // SO_KEEPALIVE is written in both cases, so an interval of 0 switches off keep-alive that was
    // on before.
    if (!set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, interval_sec > 0 ? 1 : 0)) return false;
    if (interval_sec <= 0) return true;
    // The idle time before the first probe is TCP_KEEPIDLE on Linux.
    return set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, interval_sec) &&
           set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval_sec) &&
           set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveProbeCount);
}
