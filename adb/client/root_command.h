#pragma once

// "root" and "unroot": restart the device's adb daemon with or without root
// permissions, then wait for the device to go away and come back.

#include <chrono>

// How long the device may take to come back after its daemon restarted.
constexpr std::chrono::milliseconds kRootRestartDeadline{12000};

// The reply is printed; a daemon that restarts is waited for. False when the
// request failed or the device did not come back in time.
bool switch_root_mode(const char* command,
                      std::chrono::milliseconds restart_deadline = kRootRestartDeadline);
