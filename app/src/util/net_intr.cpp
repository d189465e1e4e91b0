/*
 * Lets another thread abort a blocking socket call. Each wrapper registers its socket with the
 * interruptor, makes the plain call, then clears the registration. A failed registration means the
 * interruptor was already interrupted, so the call is skipped and the usual failure value is
 * returned.
 */
#include "util/net_intr.h"

bool vl_net_connect_intr(vl_intr* intr, vl_socket sock, uint32_t addr, uint16_t port) {
    if (!vl_intr_set_socket(intr, sock)) {
        return false;
    }
    bool ret = vl_net_connect(sock, addr, port);
    // Cleared even when the call failed, so a later interruption no longer touches a socket this
    // call is done with.
    vl_intr_set_socket(intr, VL_SOCKET_NONE);
    return ret;
}

bool vl_net_listen_intr(vl_intr* intr, vl_socket server_socket, uint32_t addr, uint16_t port,
                        int backlog) {
    if (!vl_intr_set_socket(intr, server_socket)) {
        return false;
    }
    bool ret = vl_net_listen(server_socket, addr, port, backlog);
    vl_intr_set_socket(intr, VL_SOCKET_NONE);
    return ret;
}

vl_socket vl_net_accept_intr(vl_intr* intr, vl_socket server_socket) {
    if (!vl_intr_set_socket(intr, server_socket)) {
        return VL_SOCKET_NONE;
    }
    vl_socket sock = vl_net_accept(server_socket);
    vl_intr_set_socket(intr, VL_SOCKET_NONE);
    return sock;
}

ssize_t vl_net_recv_intr(vl_intr* intr, vl_socket sock, void* buf, size_t len) {
    if (!vl_intr_set_socket(intr, sock)) {
        return -1;
    }
    ssize_t r = vl_net_recv(sock, buf, len);
    vl_intr_set_socket(intr, VL_SOCKET_NONE);
    return r;
}

ssize_t vl_net_recv_all_intr(vl_intr* intr, vl_socket sock, void* buf, size_t len) {
    if (!vl_intr_set_socket(intr, sock)) {
        return -1;
    }
    ssize_t r = vl_net_recv_all(sock, buf, len);
    vl_intr_set_socket(intr, VL_SOCKET_NONE);
    return r;
}
