#include "util/tunnel_accept.h"

#include <stdio.h>

#include <string>

#include "util/log.h"
#include "util/net_intr.h"

RefusalLog vl_tunnel_refusal_log(uint16_t port) {
    char listener[16];
    snprintf(listener, sizeof(listener), "tcp:%u", static_cast<unsigned>(port));
    return RefusalLog(listener, [](const std::string& line) { LOGW("Tunnel: %s", line.c_str()); });
}

vl_socket vl_tunnel_accept_intr(vl_intr* intr, vl_socket listener, RefusalLog* refusals) {
    for (;;) {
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
                break;
            case PeerVerdict::kLookupUnavailable:
                LOGE("Cannot tell who connects to the tunnel: %s", reason.c_str());
                LOGE("Cannot accept the device's connections safely: stopping");
                vl_net_close(sock);
                return VL_SOCKET_NONE;
        }
        if (!vl_net_close(sock)) {
            LOGW("Could not close refused socket");
        }
    }
}
