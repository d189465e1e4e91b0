#include "util/tunnel_accept.h"

#include <poll.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "util/log.h"
#include "util/net_intr.h"

namespace {

// The pause after a connection refused for want of descriptors or memory
// to tell who made it, doubled while that goes on.
constexpr std::chrono::milliseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{1000};

// Waits up to `limit` for `events` on the listener (none: for the limit
// alone). False when interrupted; *ready tells whether the events came.
bool wait_on_listener(vl_intr* intr, vl_socket listener, short events,
                      std::chrono::milliseconds limit, bool* ready) {
    if (!vl_intr_set_socket(intr, listener)) return false;
    // An interruption shuts the listener down, which ends the wait.
    pollfd pfd = {listener, events, 0};
    int result = poll(&pfd, 1, static_cast<int>(limit.count()));
    vl_intr_set_socket(intr, VL_SOCKET_NONE);
    if (vl_intr_is_interrupted(intr)) return false;
    *ready = result > 0;
    return true;
}

void close_refused(vl_socket sock) {
    if (!vl_net_close(sock)) {
        LOGW("Could not close refused socket");
    }
}

}  // namespace

RefusalLog vl_tunnel_refusal_log(uint16_t port) {
    char listener[16];
    snprintf(listener, sizeof(listener), "tcp:%u", static_cast<unsigned>(port));
    return RefusalLog(listener, [](const std::string& line) { LOGW("Tunnel: %s", line.c_str()); });
}

vl_socket vl_tunnel_accept_intr(vl_intr* intr, vl_socket listener, RefusalLog* refusals) {
    std::chrono::milliseconds pause{0};
    for (;;) {
        // Refusals held back are summed up once none came for an interval.
        while (refusals->has_unreported()) {
            bool ready = false;
            if (!wait_on_listener(intr, listener, POLLIN, refusals->time_until_summary(), &ready)) {
                return VL_SOCKET_NONE;
            }
            if (ready) break;
            refusals->flush_if_due();
        }
        vl_socket sock = vl_net_accept_intr(intr, listener);
        if (sock == VL_SOCKET_NONE) {
            return sock;
        }
        std::string reason;
        switch (admit_peer(sock, false, &reason)) {
            case PeerVerdict::kServe:
                return sock;
            case PeerVerdict::kRefuse:
                refusals->refused(reason);
                pause = std::chrono::milliseconds(0);
                break;
            case PeerVerdict::kRefuseAndPause: {
                refusals->refused(reason);
                close_refused(sock);
                // The next connection would most likely fare no better now.
                pause = pause.count() == 0 ? kFirstPause : std::min(pause * 2, kLongestPause);
                bool ready = false;
                if (!wait_on_listener(intr, listener, 0, pause, &ready)) return VL_SOCKET_NONE;
                continue;
            }
            case PeerVerdict::kStopListening:
                LOGE("Cannot tell who connects to the tunnel: %s", reason.c_str());
                LOGE("Cannot accept the device's connections safely: stopping");
                vl_net_close(sock);
                return VL_SOCKET_NONE;
        }
        close_refused(sock);
    }
}
