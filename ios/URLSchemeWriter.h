#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The connection form written as a "vistle2" URL, which the app reads back
// as a connect request: "vistle2://host[:port][?name=value&...]".
struct URLSchemeForm {
    std::string host;
    std::string portText;  // empty: no port
    // Query items in form order: text options with their texts, then the
    // switches that are on with "true".
    std::vector<std::pair<std::string, std::string>> items;
};

// The URL's text; nothing when the form makes no URL (a host with spaces,
// slashes or other characters no host name has, a malformed IPv6 literal, a
// port outside 0-65535). IPv6 literals are bracketed.
std::optional<std::string> urlSchemeString(const URLSchemeForm& form);

// The leading integer of `text` as the platform reads it: optional spaces,
// an optional sign and digits; 0 when there are none. Saturates.
long long integerValue(const std::string& text);
