#pragma once

// IPv4 TCP sockets. Addresses and ports are in host order. Sends never raise
// SIGPIPE: a closed peer is an error result.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef int vl_socket;
#define VL_SOCKET_NONE -1

#define VL_IPV4_LOCALHOST 0x7F000001

bool vl_net_init(void);

vl_socket vl_net_socket(void);
bool vl_net_connect(vl_socket sock, uint32_t addr, uint16_t port);
bool vl_net_listen(vl_socket server_socket, uint32_t addr, uint16_t port, int backlog);
vl_socket vl_net_accept(vl_socket server_socket);

// One recv.
ssize_t vl_net_recv(vl_socket sock, void* buf, size_t len);
// Receives until len bytes came (signals do not cut it short): len, or the
// count received when the peer ended first; on an error the count received,
// -1 when none.
ssize_t vl_net_recv_all(vl_socket sock, void* buf, size_t len);
// One send.
ssize_t vl_net_send(vl_socket sock, const void* buf, size_t len);
// Sends until all is sent; on a failure the bytes sent so far, -1 when none.
ssize_t vl_net_send_all(vl_socket sock, const void* buf, size_t len);

// Wakes every thread blocked on the socket.
bool vl_net_interrupt(vl_socket sock);
bool vl_net_close(vl_socket sock);

bool vl_net_parse_ipv4(const char* s, uint32_t* ipv4);
