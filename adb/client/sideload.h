#pragma once

// Serving a package to a device in recovery or rescue mode: the device asks
// for 64 KiB blocks by number until it answers "DONEDONE" or "FAILFAIL".
// Devices too old for that take the whole file in one stream instead.

#include <stdint.h>

inline constexpr int kSideloadBlockSize = 65536;

// 0 for success, 1 when the device answered "FAILFAIL", -1 for any other
// failure. Rescue mode never falls back to the whole-file stream.
int sideload_package(const char* path, bool rescue_mode);

// The whole-file stream; 0 or -1.
int legacy_sideload(const char* path, int fd, int size);

// Asks a device in rescue mode to wipe its user data: 0 when it answered
// "DONEDONE", else 1.
int rescue_wipe_userdata();
