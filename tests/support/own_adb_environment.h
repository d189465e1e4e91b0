// A program under test finds no adb of the user's own: no USB or emulator
// scan, and none of the variables that point the command line at another
// server, device or trace.
#pragma once

#include <stdlib.h>

inline void UseOwnAdbEnvironment() {
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    for (const char* name : {"ANDROID_SERIAL", "ADB_TRACE", "ANDROID_ADB_SERVER_ADDRESS", "ADB_SERVER_SOCKET"}) {
        unsetenv(name);
    }
}
