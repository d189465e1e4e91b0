#pragma once

// A device as listed by "adb devices -l", and the list of them.

#include <stdbool.h>
#include <stddef.h>

struct vl_adb_device {
    char* serial;
    char* state;  // "device", "unauthorized", ...
    char* model;  // may be NULL
    bool selected;
};

enum vl_adb_device_type {
    VL_ADB_DEVICE_TYPE_USB,
    VL_ADB_DEVICE_TYPE_TCPIP,
    VL_ADB_DEVICE_TYPE_EMULATOR,
};

// Growable: capacity at least 10 once the first device is added, then
// grown by half when full.
struct vl_adb_devices {
    struct vl_adb_device* data;
    size_t size;
    size_t cap;
};

#define VL_ADB_DEVICES_EMPTY {NULL, 0, 0}

void vl_adb_device_destroy(struct vl_adb_device* device);

// Moves the content of src into dst; src is left empty.
void vl_adb_device_move(struct vl_adb_device* dst, struct vl_adb_device* src);

// Destroys every device and frees the array.
void vl_adb_devices_destroy(struct vl_adb_devices* devices);

// Moves the device to the end of the list; false when out of memory (the
// device is then left to the caller).
bool vl_adb_devices_push(struct vl_adb_devices* devices, struct vl_adb_device* device);

// Emulator when the serial starts with "emulator-", TCP/IP when it holds a
// ':', USB otherwise.
enum vl_adb_device_type vl_adb_device_get_type(const char* serial);
