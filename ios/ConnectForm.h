#pragma once

#include <string>
#include <utility>
#include <vector>

#include "URLSchemeWriter.h"
#include "VistleClient.h"

// The ADB-mode screen's form as it reads it on Connect and Copy URL Scheme,
// each widget named by its settings key.
struct ConnectFormValues {
    std::string host;
    std::string port;
    // Max size, bit rate, encoder, max fps: key and text.
    std::vector<std::pair<std::string, std::string>> textOptions;
    // The seven switches in form order: key and state.
    std::vector<std::pair<std::string, bool>> switches;
};

// Host "vnc" or port "5900" look like a VNC server: the screen asks first.
bool asksToSwitchToVNCMode(const std::string& host, const std::string& port);

// The run's options: the defaults, then each non-empty text option, then
// each switch that is on (as a flag; the controller takes "enable-audio" as
// dropping "--no-audio" and leaves the names that are no client options).
// Values refused as not plain words go to `refused` (when given).
ClientOptionList connectOptionList(const ConnectFormValues& form, std::vector<RefusedOption>* refused = nullptr);

// The copied URL's parts: the non-empty text options, then the switches that
// are on with "true".
URLSchemeForm urlSchemeFormOf(const ConnectFormValues& form);
