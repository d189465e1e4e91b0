#pragma once

// Parsers of adb command outputs. They cut the given text in place.

#include <stdbool.h>

#include "adb/adb_device.h"

// The output of "adb devices -l": lines after "List of devices attached"
// become devices. False when that header is missing.
bool vl_adb_parse_devices(char* str, struct vl_adb_devices* out_devices);

// One device line: serial, state, and the model from a "model:" word.
// Daemon notices ("* ...", "adb server ...") and lines without a state are
// refused.
bool vl_adb_parse_device(char* line, struct vl_adb_device* device);

// The address of the first "wlan*" route of "ip route" output (a new text),
// or NULL.
char* vl_adb_parse_device_ip(char* str);
