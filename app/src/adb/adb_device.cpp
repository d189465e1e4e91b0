/*
 * Owns the heap strings of listed devices and the array that holds them: a device enters the list
 * by move and leaves it by move or is freed with it. Pointers are nulled after a free or a move,
 * so a destroyed or emptied device frees nothing again.
 */
#include "adb/adb_device.h"

#include <stdlib.h>
#include <string.h>

#include "util/memory.h"

void vl_adb_device_destroy(struct vl_adb_device* device) {
    free(device->serial);
    free(device->state);
    free(device->model);
    device->serial = NULL;
    device->state = NULL;
    device->model = NULL;
}

void vl_adb_device_move(struct vl_adb_device* dst, struct vl_adb_device* src) {
    *dst = *src;
    src->serial = NULL;
    src->state = NULL;
    src->model = NULL;
}

void vl_adb_devices_destroy(struct vl_adb_devices* devices) {
    for (size_t i = 0; i < devices->size; ++i) {
        vl_adb_device_destroy(&devices->data[i]);
    }
    free(devices->data);
    devices->data = NULL;
    devices->size = 0;
    devices->cap = 0;
}

bool vl_adb_devices_push(struct vl_adb_devices* devices, struct vl_adb_device* device) {
    if (devices->size == devices->cap) {
        // Example: capacities go 0, 10, 15, 22.
        size_t cap = devices->cap < 10 ? 10 : devices->cap + devices->cap / 2;
        struct vl_adb_device* data = (struct vl_adb_device*)vl_reallocarray(
            devices->data, cap, sizeof(struct vl_adb_device));
        // On failure the old array and the device are left untouched.
        if (!data) {
            return false;
        }
        devices->data = data;
        devices->cap = cap;
    }
    vl_adb_device_move(&devices->data[devices->size++], device);
    return true;
}

enum vl_adb_device_type vl_adb_device_get_type(const char* serial) {
    if (!strncmp(serial, "emulator-", sizeof("emulator-") - 1)) {
        return VL_ADB_DEVICE_TYPE_EMULATOR;
    }
    return strchr(serial, ':') ? VL_ADB_DEVICE_TYPE_TCPIP : VL_ADB_DEVICE_TYPE_USB;
}
