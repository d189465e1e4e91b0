#pragma once

#include <optional>
#include <string>

#include "Foundation/URL.h"
#include "SettingsStore.h"

// The app's two modes and how URLs switch between them.

enum class AppMode { ADB, VNC };

inline constexpr char kModeADB[] = "adb";
inline constexpr char kModeVNC[] = "vnc";

// The mode the app starts in for what the settings hold under "mode": "adb"
// gives ADB mode; nothing, an empty text and "vnc" give VNC mode, and so
// does anything else (a value no version of the app should have stored), so
// that the app never starts without a screen.
AppMode rootModeFor(const std::optional<SettingsValue>& stored);

// Whether the URL switches the mode rather than connecting: its host is
// "switch", "adb" or "vnc".
bool isModeSwitchURL(const foundation::URL& url);

// The mode a switch URL names: the value of its last "mode" query item,
// else its host.
std::string requestedMode(const foundation::URL& url);

// The only mode texts that are ever stored.
bool isKnownMode(const std::string& mode);
