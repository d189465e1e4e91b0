#pragma once

// Socket calls that another thread can abort through an interruptor: each
// fails at once when the interruptor was already interrupted.

#include "util/intr.h"
#include "util/net.h"

bool vl_net_connect_intr(vl_intr* intr, vl_socket sock, uint32_t addr, uint16_t port);
bool vl_net_listen_intr(vl_intr* intr, vl_socket server_socket, uint32_t addr, uint16_t port,
                        int backlog);
vl_socket vl_net_accept_intr(vl_intr* intr, vl_socket server_socket);
ssize_t vl_net_recv_intr(vl_intr* intr, vl_socket sock, void* buf, size_t len);
ssize_t vl_net_recv_all_intr(vl_intr* intr, vl_socket sock, void* buf, size_t len);
