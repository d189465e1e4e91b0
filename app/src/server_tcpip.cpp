// Mirroring over TCP/IP (--tcpip): connect to a known address, or switch
// the selected device's adb to TCP/IP and connect to its Wi-Fi address.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/adb.h"
#include "server.h"
#include "util/log.h"
#include "util/str.h"

#define VL_TCPIP_DEFAULT_PORT 5555
// Polled up to 40 times at 250 ms, the wait for TCP/IP mode lasts about ten seconds after the
// first check.
#define VL_TCPIP_POLL_ATTEMPTS 40
#define VL_TCPIP_POLL_DELAY VL_TICK_FROM_MS(250)

static char* append_port(const char* ip, uint16_t port) {
    char* ip_port = NULL;
    if (asprintf(&ip_port, "%s:%hu", ip, port) < 0) {
        LOG_OOM();
        return NULL;
    }
    return ip_port;
}

// The device's adb TCP port, 0 when it is not listening on TCP.
static uint16_t get_adb_tcp_port(struct vl_server* server, const char* serial) {
    // A failure to read or parse the property, or a value outside 0..65535, yields 0, the same as
    // not listening.
    char* value = vl_adb_getprop(&server->intr, serial, "service.adb.tcp.port", VL_ADB_SILENT);
    if (!value) {
        return 0;
    }
    long port;
    bool ok = vl_str_parse_integer(value, &port);
    free(value);
    if (!ok || port < 0 || port > 0xFFFF) {
        return 0;
    }
    return (uint16_t)port;
}

// Succeeds only when the port reads exactly 5555, the port just requested; a stop during a sleep
// ends it early, and running out of attempts fails without a log of its own.
static bool wait_for_tcpip_mode(struct vl_server* server, const char* serial) {
    if (get_adb_tcp_port(server, serial) == VL_TCPIP_DEFAULT_PORT) {
        return true;
    }
    LOGI("Waiting for TCP/IP mode enabled...");
    for (unsigned i = 0; i < VL_TCPIP_POLL_ATTEMPTS; ++i) {
        if (!vl_server_sleep(server, vl_tick_now() + VL_TCPIP_POLL_DELAY)) {
            LOGI("TCP/IP mode waiting interrupted");
            return false;
        }
        if (get_adb_tcp_port(server, serial) == VL_TCPIP_DEFAULT_PORT) {
            return true;
        }
    }
    return false;
}

// Disconnecting first, silently, drops a stale connection to the same address so the connect
// starts fresh; its result is ignored.
static bool connect_to(struct vl_server* server, const char* ip_port) {
    // In case it was connected before.
    vl_adb_disconnect(&server->intr, ip_port, VL_ADB_SILENT);
    LOGI("Connecting to %s...", ip_port);
    if (!vl_adb_connect(&server->intr, ip_port, 0)) {
        LOGE("Could not connect to %s", ip_port);
        return false;
    }
    LOGI("Connected to %s", ip_port);
    return true;
}

bool vl_server_configure_tcpip_known_address(struct vl_server* server, const char* addr) {
    char* ip_port = strchr(addr, ':') ? strdup(addr) : append_port(addr, VL_TCPIP_DEFAULT_PORT);
    if (!ip_port) {
        LOG_OOM();
        return false;
    }
    // The serial is set before connecting, so it holds the address even when the connection fails.
    server->serial = ip_port;
    return connect_to(server, ip_port);
}

bool vl_server_configure_tcpip_unknown_address(struct vl_server* server, const char* serial) {
    // A device already reached over TCP/IP needs no switch; its serial is used as it is.
    if (vl_adb_device_get_type(serial) == VL_ADB_DEVICE_TYPE_TCPIP) {
        LOGI("Device already connected via TCP/IP: %s", serial);
        server->serial = strdup(serial);
        if (!server->serial) {
            LOG_OOM();
            return false;
        }
        return true;
    }

    LOGI("Switching device %s to TCP/IP...", serial);
    char* ip = vl_adb_get_device_ip(&server->intr, serial, 0);
    if (!ip) {
        LOGE("Device IP not found");
        return false;
    }

    // A port already set, such as 5556, is kept and gives "ip:5556"; only 0 triggers the restart
    // on 5555.
    uint16_t port = get_adb_tcp_port(server, serial);
    if (port) {
        LOGI("TCP/IP mode already enabled on port %hu", port);
    } else {
        LOGI("Enabling TCP/IP mode on port 5555...");
        if (!vl_adb_tcpip(&server->intr, serial, VL_TCPIP_DEFAULT_PORT, VL_ADB_NO_STDOUT)) {
            LOGE("Could not restart adbd in TCP/IP mode");
            free(ip);
            return false;
        }
        if (!wait_for_tcpip_mode(server, serial)) {
            free(ip);
            return false;
        }
        LOGI("TCP/IP mode enabled on port 5555");
        port = VL_TCPIP_DEFAULT_PORT;
    }

    char* ip_port = append_port(ip, port);
    free(ip);
    if (!ip_port) {
        return false;
    }
    server->serial = ip_port;
    return connect_to(server, ip_port);
}
