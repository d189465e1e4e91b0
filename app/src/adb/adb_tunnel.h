#pragma once

// The tunnel through which the device-side server's sockets are reached: a
// reverse tunnel (the device connects to a local listener) when possible,
// else a forward tunnel (the client connects to a local port).

#include <stdbool.h>
#include <stdint.h>

#include "options.h"
#include "util/intr.h"
#include "util/net.h"

struct vl_adb_tunnel {
    bool enabled;
    bool forward;               // forward tunnel rather than reverse
    vl_socket server_socket;    // the reverse tunnel's local listener
    uint16_t local_port;
};

void vl_adb_tunnel_init(struct vl_adb_tunnel* tunnel);

// Tries the reverse tunnel over the port range (unless force_adb_forward),
// then the forward tunnel.
bool vl_adb_tunnel_open(struct vl_adb_tunnel* tunnel, struct vl_intr* intr, const char* serial,
                        const char* device_socket_name, struct vl_port_range port_range,
                        bool force_adb_forward);

bool vl_adb_tunnel_close(struct vl_adb_tunnel* tunnel, struct vl_intr* intr, const char* serial,
                         const char* device_socket_name);
