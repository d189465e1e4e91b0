/*
 * Reads our own end's TCP state through the TCP_INFO socket option, answering TCP_CLOSE when
 * getsockopt fails.
 */
#include "adb/sysdeps/tcp_state.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

unsigned own_tcp_state(android::base::borrowed_fd fd) {
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(fd.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return TCP_CLOSE;
    return info.tcpi_state;
}
