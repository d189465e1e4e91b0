/*
 * Maps the stored "mode" setting to a start mode and reads mode-switch URLs, which are recognised
 * by host, taking the requested mode from a "mode" query item or else from the host.
 */
#include "ModeSwitch.h"

AppMode rootModeFor(const std::optional<SettingsValue>& stored) {
    const std::string* text = stored ? std::get_if<std::string>(&*stored) : nullptr;
    return text && *text == kModeADB ? AppMode::ADB : AppMode::VNC;
}

bool isModeSwitchURL(const foundation::URL& url) {
    std::string host = url.host();
    return host == "switch" || host == kModeADB || host == kModeVNC;
}

std::string requestedMode(const foundation::URL& url) {
    std::optional<std::string> mode;
    for (const foundation::URLQueryItem& item : url.queryItems()) {
        // A later "mode" item overwrites an earlier one, and an item without a value gives an
        // empty string, which isKnownMode rejects.
        if (item.name == "mode") mode = item.value.value_or("");
    }
    return mode ? *mode : url.host();
}

bool isKnownMode(const std::string& mode) {
    return mode == kModeADB || mode == kModeVNC;
}
