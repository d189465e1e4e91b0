// The device-side server's sockets, in the order video, audio, control:
// accepted on the reverse tunnel's listener, or connected through the
// forward tunnel, where the server answers the first connection with one
// byte once it really listens (adb itself accepts a forward connection
// whether or not anyone listens on the device).
#include <string.h>

#include "adb/adb.h"
#include "server.h"
#include "util/log.h"
#include "util/net_intr.h"
#include "util/tunnel_accept.h"

#define VL_SERVER_CONNECT_ATTEMPTS 100
#define VL_SERVER_CONNECT_DELAY VL_TICK_FROM_MS(100)

static bool is_stopped(struct vl_server* server) {
    vl_mutex_lock(&server->mutex);
    bool stopped = server->stopped;
    vl_mutex_unlock(&server->mutex);
    return stopped;
}

static bool connect_and_read_byte(vl_intr* intr, vl_socket sock, uint32_t host, uint16_t port) {
    if (!vl_net_connect_intr(intr, sock, host, port)) {
        return false;
    }
    char byte;
    // The connection is refused on the device side until the server listens:
    // adb then closes it, and this read gets nothing.
    return vl_net_recv_intr(intr, sock, &byte, 1) == 1;
}

static vl_socket connect_to_server(struct vl_server* server, unsigned attempts, vl_tick delay,
                                   uint32_t host, uint16_t port) {
    do {
        LOGD("Remaining connection attempts: %u", attempts);
        vl_socket sock = vl_net_socket();
        if (sock != VL_SOCKET_NONE) {
            if (connect_and_read_byte(&server->intr, sock, host, port)) {
                return sock;
            }
            vl_net_close(sock);
        }
        if (vl_intr_is_interrupted(&server->intr)) {
            // A stop interrupts whatever step it meets; say so either way.
            if (is_stopped(server)) {
                LOGI("Connection attempt stopped");
            }
            break;
        }
        if (--attempts) {
            if (!vl_server_sleep(server, vl_tick_now() + delay)) {
                LOGI("Connection attempt stopped");
                break;
            }
        }
    } while (attempts > 0);
    return VL_SOCKET_NONE;
}

static bool connect_more(struct vl_server* server, vl_socket* sock, uint32_t host, uint16_t port) {
    *sock = vl_net_socket();
    return *sock != VL_SOCKET_NONE && vl_net_connect_intr(&server->intr, *sock, host, port);
}

static bool read_device_info(vl_intr* intr, vl_socket device_socket,
                             struct vl_server_info* info) {
    unsigned char buf[VL_DEVICE_NAME_SIZE];
    ssize_t r = vl_net_recv_all_intr(intr, device_socket, buf, sizeof(buf));
    if (r < VL_DEVICE_NAME_SIZE) {
        LOGE("Could not retrieve device information");
        return false;
    }
    // in case the device sends garbage
    buf[VL_DEVICE_NAME_SIZE - 1] = '\0';
    memcpy(info->device_name, buf, sizeof(buf));
    return true;
}

static void close_socket(vl_socket sock, const char* what) {
    if (sock != VL_SOCKET_NONE && !vl_net_close(sock)) {
        LOGW("Could not close %s socket", what);
    }
}

bool vl_server_connect_to(struct vl_server* server, struct vl_server_info* info) {
    struct vl_adb_tunnel* tunnel = &server->tunnel;
    const struct vl_server_params* params = &server->params;
    bool video = params->video;
    bool audio = params->audio;
    bool control = params->control;
    vl_socket video_socket = VL_SOCKET_NONE;
    vl_socket audio_socket = VL_SOCKET_NONE;
    vl_socket control_socket = VL_SOCKET_NONE;
    vl_socket first_socket;

    if (!video && !audio && !control) {
        LOGE("No socket to connect: video, audio and control are all disabled");
        goto fail;
    }

    if (!tunnel->forward) {
        // The device's connections come through the adb server; anyone else
        // on the machine may connect to the port too.
        RefusalLog refusals = vl_tunnel_refusal_log(tunnel->local_port);
        if (video) {
            video_socket = vl_tunnel_accept_intr(&server->intr, tunnel->server_socket, &refusals);
            if (video_socket == VL_SOCKET_NONE) goto fail;
        }
        if (audio) {
            audio_socket = vl_tunnel_accept_intr(&server->intr, tunnel->server_socket, &refusals);
            if (audio_socket == VL_SOCKET_NONE) goto fail;
        }
        if (control) {
            control_socket = vl_tunnel_accept_intr(&server->intr, tunnel->server_socket, &refusals);
            if (control_socket == VL_SOCKET_NONE) goto fail;
        }
    } else {
        uint32_t host = params->tunnel_host ? params->tunnel_host : VL_IPV4_LOCALHOST;
        uint16_t port = params->tunnel_port ? params->tunnel_port : tunnel->local_port;
        vl_socket first = connect_to_server(server, VL_SERVER_CONNECT_ATTEMPTS,
                                            VL_SERVER_CONNECT_DELAY, host, port);
        if (first == VL_SOCKET_NONE) goto fail;
        // The first socket serves the first enabled stream; the others
        // connect plainly.
        if (video) {
            video_socket = first;
        }
        if (audio) {
            if (!video) {
                audio_socket = first;
            } else if (!connect_more(server, &audio_socket, host, port)) {
                goto fail;
            }
        }
        if (control) {
            if (!video && !audio) {
                control_socket = first;
            } else if (!connect_more(server, &control_socket, host, port)) {
                goto fail;
            }
        }
    }

    // The sockets are connected: the tunnel is no longer needed.
    vl_adb_tunnel_close(tunnel, &server->intr, server->serial, server->device_socket_name);

    first_socket = video ? video_socket : audio ? audio_socket : control_socket;
    if (!read_device_info(&server->intr, first_socket, info)) {
        goto fail;
    }

    server->video_socket = video_socket;
    server->audio_socket = audio_socket;
    server->control_socket = control_socket;
    return true;

fail:
    close_socket(video_socket, "video");
    close_socket(audio_socket, "audio");
    close_socket(control_socket, "control");
    if (tunnel->enabled) {
        vl_adb_tunnel_close(tunnel, &server->intr, server->serial, server->device_socket_name);
    }
    return false;
}
