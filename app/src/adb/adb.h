#pragma once

// The adb commands that the mirroring client issues, each run through the
// process layer on the in-process command line. Every wrapper takes its
// caller's interruptor (may be NULL): an interruption ends the wait for the
// running command, which then counts as failed.

#include <stdbool.h>
#include <stdint.h>

#include "adb/adb_device.h"
#include "adb/process.h"
#include "util/intr.h"

#define VL_ADB_NO_STDOUT (1 << 0)  // no effect in-process
#define VL_ADB_NO_STDERR (1 << 1)  // connect does not print the refusal line
#define VL_ADB_NO_LOGERR (1 << 2)  // a failed command is not logged
#define VL_ADB_SILENT (VL_ADB_NO_STDOUT | VL_ADB_NO_STDERR | VL_ADB_NO_LOGERR)

enum vl_adb_device_selector_type {
    VL_ADB_DEVICE_SELECT_ALL,
    VL_ADB_DEVICE_SELECT_SERIAL,
    VL_ADB_DEVICE_SELECT_USB,
    VL_ADB_DEVICE_SELECT_TCPIP,
};

struct vl_adb_device_selector {
    enum vl_adb_device_selector_type type;
    const char* serial;  // for VL_ADB_DEVICE_SELECT_SERIAL; borrowed
};

vl_pid vl_adb_execute(const char* const argv[], unsigned flags);
vl_pid vl_adb_execute_p(const char* const argv[], unsigned flags);

// Awaits the command: true when it succeeded; a failure is logged as
// "\"<name>\" returned with value 1" unless VL_ADB_NO_LOGERR.
bool vl_process_check_success(vl_pid pid, const char* name, unsigned flags);
// The same while registered in the interruptor; false at once when it was
// already interrupted.
bool vl_adb_process_check_success_intr(struct vl_intr* intr, vl_pid pid, const char* name,
                                       unsigned flags);

bool vl_adb_start_server(struct vl_intr* intr, unsigned flags);
bool vl_adb_kill_server(struct vl_intr* intr, unsigned flags);
bool vl_adb_forward(struct vl_intr* intr, const char* serial, uint16_t local_port,
                    const char* device_socket_name, unsigned flags);
bool vl_adb_forward_remove(struct vl_intr* intr, const char* serial, uint16_t local_port,
                           unsigned flags);
bool vl_adb_reverse(struct vl_intr* intr, const char* serial, const char* device_socket_name,
                    uint16_t local_port, unsigned flags);
bool vl_adb_reverse_remove(struct vl_intr* intr, const char* serial,
                           const char* device_socket_name, unsigned flags);
bool vl_adb_push(struct vl_intr* intr, const char* serial, const char* local,
                 const char* remote, unsigned flags);
bool vl_adb_install(struct vl_intr* intr, const char* serial, const char* local, unsigned flags);
bool vl_adb_tcpip(struct vl_intr* intr, const char* serial, uint16_t port, unsigned flags);
// True only when the output starts with "connected" ("already connected"
// is a failure).
bool vl_adb_connect(struct vl_intr* intr, const char* ip_port, unsigned flags);
bool vl_adb_disconnect(struct vl_intr* intr, const char* ip_port, unsigned flags);
// The property's value up to the first blank (a new text), or NULL.
char* vl_adb_getprop(struct vl_intr* intr, const char* serial, const char* prop, unsigned flags);
// The device's Wi-Fi address from "ip route" (a new text), or NULL.
char* vl_adb_get_device_ip(struct vl_intr* intr, const char* serial, unsigned flags);
// Appends the devices of "adb devices -l" to out_devices.
bool vl_adb_list_devices(struct vl_intr* intr, unsigned flags, struct vl_adb_devices* out_devices);

// Lists the devices and picks the one the selector names, which must be in
// the "device" state; the reasons for a failure are logged.
bool vl_adb_select_device(struct vl_intr* intr, const struct vl_adb_device_selector* selector,
                          unsigned flags, struct vl_adb_device* out_device);
