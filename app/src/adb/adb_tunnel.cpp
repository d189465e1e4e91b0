/*
 * Opens and closes the adb tunnel between a local port and a device-side socket.
 * vl_adb_tunnel_open first tries a reverse tunnel over the port range, where each port needs both
 * an adb reverse rule and a local listener. If that fails, it falls back to a forward tunnel,
 * which needs only adb forward to succeed on some port. The tunnel's forward flag records which
 * kind was set up, so that vl_adb_tunnel_close removes the matching rule and, for reverse, closes
 * the listener. An optional interruptor, which may be NULL, ends the port search early.
 */
#include "adb/adb_tunnel.h"

#include "adb/adb.h"
#include "util/log.h"
#include "util/net_intr.h"

void vl_adb_tunnel_init(struct vl_adb_tunnel* tunnel) {
    tunnel->enabled = false;
    tunnel->forward = false;
    tunnel->server_socket = VL_SOCKET_NONE;
    tunnel->local_port = 0;
}

// The queue every other listener has: the device's connection must find room
// while the accept refuses other users' connections one by one.
#define TUNNEL_LISTEN_BACKLOG 128

// A NULL interruptor selects the plain listen; otherwise the interruptible one is used.
static bool listen_on_port(struct vl_intr* intr, vl_socket sock, uint16_t port) {
    if (!intr) {
        return vl_net_listen(sock, VL_IPV4_LOCALHOST, port, TUNNEL_LISTEN_BACKLOG);
    }
    return vl_net_listen_intr(intr, sock, VL_IPV4_LOCALHOST, port, TUNNEL_LISTEN_BACKLOG);
}

static bool interrupted(struct vl_intr* intr) {
    return intr && vl_intr_is_interrupted(intr);
}

static bool enable_tunnel_reverse_any_port(struct vl_adb_tunnel* tunnel, struct vl_intr* intr,
                                           const char* serial, const char* device_socket_name,
                                           struct vl_port_range port_range) {
    uint16_t port = port_range.first;
    for (;;) {
        // Each try first installs the device-side rule for this port, then binds the local
        // listener; only a failure of the adb command ends the whole search.
        if (!vl_adb_reverse(intr, serial, device_socket_name, port, VL_ADB_NO_STDOUT)) {
            // the command itself failed: no other port would help
            return false;
        }

        // A socket that cannot be created is treated like a taken port, and the loop moves on to
        // the next one.
        vl_socket server_socket = vl_net_socket();
        if (server_socket != VL_SOCKET_NONE) {
            if (listen_on_port(intr, server_socket, port)) {
                // The listener is kept in the tunnel until vl_adb_tunnel_close closes it.
                tunnel->server_socket = server_socket;
                tunnel->local_port = port;
                tunnel->enabled = true;
                return true;
            }
            vl_net_close(server_socket);
        }

        // Checked after a failed listen, so an interrupt stops the search rather than trying
        // further ports.
        if (interrupted(intr)) {
            return false;
        }

        // the listening port is taken: drop the reverse rule, try the next one
        if (!vl_adb_reverse_remove(intr, serial, device_socket_name, VL_ADB_NO_STDOUT)) {
            LOGW("Could not remove reverse tunnel on port %hu", port);
        }

        // Ports are tried from first to last, so range 27183:27185 allows three tries. Comparing
        // with last before the increment keeps port from wrapping past 65535 when last is 65535.
        if (port < port_range.last) {
            LOGW("Could not listen on port %hu, retrying on %hu", port, (uint16_t)(port + 1));
            ++port;
            continue;
        }

        if (port_range.first == port_range.last) {
            LOGE("Could not listen on port %hu", port_range.first);
        } else {
            LOGE("Could not listen on any port in range %hu:%hu", port_range.first,
                 port_range.last);
        }
        return false;
    }
}

static bool enable_tunnel_forward_any_port(struct vl_adb_tunnel* tunnel, struct vl_intr* intr,
                                           const char* serial, const char* device_socket_name,
                                           struct vl_port_range port_range) {
    // Set before any try, so the flag stays true even when every port fails.
    tunnel->forward = true;

    uint16_t port = port_range.first;
    for (;;) {
        // Here adb forward itself binds the local port, so no listener is created and
        // server_socket keeps its value from vl_adb_tunnel_init.
        if (vl_adb_forward(intr, serial, port, device_socket_name, VL_ADB_NO_STDOUT)) {
            tunnel->local_port = port;
            tunnel->enabled = true;
            return true;
        }

        // Unlike the reverse path, any failed adb forward counts as a taken port and the loop goes
        // on to the next one.
        if (interrupted(intr)) {
            return false;
        }

        if (port < port_range.last) {
            LOGW("Could not forward port %hu, retrying on %hu", port, (uint16_t)(port + 1));
            ++port;
            continue;
        }

        if (port_range.first == port_range.last) {
            LOGE("Could not forward port %hu", port_range.first);
        } else {
            LOGE("Could not forward any port in range %hu:%hu", port_range.first, port_range.last);
        }
        return false;
    }
}

bool vl_adb_tunnel_open(struct vl_adb_tunnel* tunnel, struct vl_intr* intr, const char* serial,
                        const char* device_socket_name, struct vl_port_range port_range,
                        bool force_adb_forward) {
    // A failed reverse search leaves forward false, and the forward path then sets it;
    // force_adb_forward skips the reverse path altogether.
    if (!force_adb_forward) {
        if (enable_tunnel_reverse_any_port(tunnel, intr, serial, device_socket_name, port_range)) {
            return true;
        }
        LOGW("'adb reverse' failed, fallback to 'adb forward'");
    }
    return enable_tunnel_forward_any_port(tunnel, intr, serial, device_socket_name, port_range);
}

bool vl_adb_tunnel_close(struct vl_adb_tunnel* tunnel, struct vl_intr* intr, const char* serial,
                         const char* device_socket_name) {
    bool ret;
    // A forward rule is removed by its local port, a reverse rule by its device socket name.
    if (tunnel->forward) {
        ret = vl_adb_forward_remove(intr, serial, tunnel->local_port, VL_ADB_NO_STDOUT);
    } else {
        ret = vl_adb_reverse_remove(intr, serial, device_socket_name, VL_ADB_NO_STDOUT);
        // A failed close only warns; the result reports only the adb removal.
        if (!vl_net_close(tunnel->server_socket)) {
            LOGW("Could not close server socket");
        }
    }
    // Cleared even when the removal failed.
    tunnel->enabled = false;
    return ret;
}
