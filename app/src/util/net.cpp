/*
 * Thin POSIX wrappers for IPv4 TCP sockets: creating, connecting, listening, accepting, sending,
 * receiving, shutting down and closing. Addresses and ports are passed in host byte order and
 * converted in make_address. vl_net_parse_ipv4 returns host order, so its result can be passed
 * straight back in. The *_all variants loop until the whole length has moved, and sends use
 * MSG_NOSIGNAL so that a closed peer gives an error instead of a SIGPIPE.
 */
#include "util/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/log.h"

bool vl_net_init(void) {
    return true;
}

vl_socket vl_net_socket(void) {
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        perror("socket");
        return VL_SOCKET_NONE;
    }
    return fd;
}

static struct sockaddr_in make_address(uint32_t addr, uint16_t port) {
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(addr);
    sin.sin_port = htons(port);
    return sin;
}

bool vl_net_connect(vl_socket sock, uint32_t addr, uint16_t port) {
    struct sockaddr_in sin = make_address(addr, port);
    if (connect(sock, (struct sockaddr*)&sin, sizeof(sin)) == -1) {
        perror("connect");
        return false;
    }
    return true;
}

bool vl_net_listen(vl_socket server_socket, uint32_t addr, uint16_t port, int backlog) {
    int reuse = 1;
    if (setsockopt(server_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == -1) {
        // A failed SO_REUSEADDR is only reported; binding is still attempted.
        perror("setsockopt(SO_REUSEADDR)");
    }
    struct sockaddr_in sin = make_address(addr, port);
    if (bind(server_socket, (struct sockaddr*)&sin, sizeof(sin)) == -1) {
        perror("bind");
        return false;
    }
    if (listen(server_socket, backlog) == -1) {
        perror("listen");
        return false;
    }
    return true;
}

vl_socket vl_net_accept(vl_socket server_socket) {
    struct sockaddr_in csin;
    socklen_t sinsize = sizeof(csin);
    // Close-on-exec from the start: a child that another thread starts
    // right after the accept must not inherit the connection.
    int fd = accept4(server_socket, (struct sockaddr*)&csin, &sinsize, SOCK_CLOEXEC);
    if (fd == -1) {
        return VL_SOCKET_NONE;
    }
    return fd;
}

ssize_t vl_net_recv(vl_socket sock, void* buf, size_t len) {
    return recv(sock, buf, len, 0);
}

ssize_t vl_net_recv_all(vl_socket sock, void* buf, size_t len) {
    // MSG_WAITALL still returns early when a signal handler runs: go on
    // until everything came, the peer ended (or the socket was shut down)
    // or a real error.
    size_t done = 0;
    while (done < len) {
        ssize_t r = recv(sock, (char*)buf + done, len - done, MSG_WAITALL);
        if (r == -1) {
            if (errno == EINTR) {
                continue;
            }
            // Data already received is returned as a short count; -1 is returned only when nothing
            // came.
            return done ? (ssize_t)done : -1;
        }
        if (r == 0) {
            // End of stream or a shut-down socket returns what was read so far, or 0 when nothing
            // was.
            break;
        }
        done += (size_t)r;
    }
    return (ssize_t)done;
}

ssize_t vl_net_send(vl_socket sock, const void* buf, size_t len) {
    return send(sock, buf, len, MSG_NOSIGNAL);
}

ssize_t vl_net_send_all(vl_socket sock, const void* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t w = send(sock, (const char*)buf + done, len - done, MSG_NOSIGNAL);
        if (w == -1) {
            // As in vl_net_recv_all, a short count reports the bytes already sent.
            return done ? (ssize_t)done : -1;
        }
        done += (size_t)w;
    }
    return (ssize_t)done;
}

bool vl_net_interrupt(vl_socket sock) {
    // Shutting the socket down rather than closing it wakes a thread blocked on it, while the
    // descriptor stays valid until vl_net_close.
    return shutdown(sock, SHUT_RDWR) != -1;
}

bool vl_net_close(vl_socket sock) {
    return close(sock) != -1;
}

bool vl_net_parse_ipv4(const char* s, uint32_t* ipv4) {
    struct in_addr addr;
    if (inet_pton(AF_INET, s, &addr) != 1) {
        LOGE("Invalid IPv4 address: %s", s);
        return false;
    }
    *ipv4 = ntohl(addr.s_addr);
    return true;
}
