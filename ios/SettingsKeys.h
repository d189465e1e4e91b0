#pragma once

#include <array>

// Every key the app stores in the SettingsStore. Where a key is also a
// mirroring option, the text is the option's name.
namespace SettingsKey {
// ADB mode (text fields)
inline constexpr char AdbHost[] = "adb-host";
inline constexpr char AdbPort[] = "adb-port";  // empty means 5555
inline constexpr char MaxSize[] = "max-size";
inline constexpr char VideoBitRate[] = "video-bit-rate";
inline constexpr char VideoEncoder[] = "video-encoder";
inline constexpr char MaxFps[] = "max-fps";
// ADB mode (switches)
inline constexpr char TurnScreenOff[] = "turn-screen-off";
inline constexpr char StayAwake[] = "stay-awake";
inline constexpr char ForceAdbForward[] = "force-adb-forward";
inline constexpr char PowerOffOnClose[] = "power-off-on-close";
inline constexpr char ShowNavButtons[] = "show-nav-buttons";  // keep the menu bar shown
inline constexpr char EnableAudio[] = "enable-audio";         // drops "--no-audio"
inline constexpr char PowerSaving[] = "power-saving";
// VNC mode
inline constexpr char VncHost[] = "vnc-host";
inline constexpr char VncPort[] = "vnc-port";
inline constexpr char VncPassword[] = "vnc-password";  // a secret: never logged
inline constexpr char VncAutoConnect[] = "vnc-auto-connect";
inline constexpr char VncViewOnly[] = "vnc-view-only";
inline constexpr char VncFullScreen[] = "vnc-full-screen";
// App shell: the mode text, "adb" or "vnc"
inline constexpr char Mode[] = "mode";
}  // namespace SettingsKey

// The widget bound to a key: a text field stores a text, a switch a boolean.
enum class SettingsWidget { TextField, Switch, None };

enum class SettingsScreen { AdbMode, VncMode, AppShell };

struct SettingsKeyInfo {
    const char* key;
    SettingsWidget widget;
    SettingsScreen screen;
};

// The key table, in the order the screens show the keys.
extern const std::array<SettingsKeyInfo, 20> kSettingsKeys;
