#pragma once

#include <functional>
#include <string>

// The app's hook for adb transport states. The adb event loop calls it once
// per transport after every change, while it holds the transport lock: a
// callback must return promptly and never wait for the adb loop or lock.
extern "C" void ios_adb_status_changed(const char* serial, const char* state);

using AdbStatusCallback = std::function<void(const std::string& serial, const std::string& state)>;

// Replaces the callback (an empty one turns the hook into a no-op).
void set_adb_status_callback(AdbStatusCallback callback);

// Sets HOME, where adb keeps its ".android" folder.
void set_adb_home_path(const std::string& path);
