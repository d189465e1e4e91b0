/*
 * Passes adb transport-state reports from the C hook to one replaceable C++ callback, and sets
 * HOME for adb. The callback holder is created on first use and never deleted.
 */
#include "adb_status_hook.h"

#include <stdlib.h>

#include "hook_callback.h"

namespace {

HookCallback<AdbStatusCallback>& status_callback() {
    static auto* callback = new HookCallback<AdbStatusCallback>();
    return *callback;
}

}  // namespace

void set_adb_status_callback(AdbStatusCallback callback) {
    status_callback().Set(std::move(callback));
}

extern "C" void ios_adb_status_changed(const char* serial, const char* state) {
    status_callback().Call(std::string(serial), std::string(state));
}

void set_adb_home_path(const std::string& path) {
    setenv("HOME", path.c_str(), 1);
}
