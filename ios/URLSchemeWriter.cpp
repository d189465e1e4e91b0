/*
 * Turns the connection form into a "vistle2" URL. The host is screened character by character, the
 * port text is read as the platform reads integers and then range-checked, and the items become
 * query items in form order. URLComponents then writes the text.
 */
#include "URLSchemeWriter.h"

#include <cctype>
#include <limits>

#include "Foundation/URL.h"

namespace {

// Letters, digits and the few marks that host names, IPv4 addresses and IPv6
// literals (with or without their brackets) are written with.
bool isHostCharacter(unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == ':' || c == '[' ||
           c == ']' || c >= 0x80;
}

}  // namespace

long long integerValue(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    // Example: "  -42abc" skips the spaces, reads the sign and the digits 4 and 2, stops at "a"
    // and gives -42; a lone sign gives 0.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    const long long limit = std::numeric_limits<long long>::max();
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        int digit = text[at] - '0';
        // Saturates before overflow: with value 922337203685477580, digit 8 gives limit and digit
        // 7 gives exactly limit; once value is at limit, every further digit keeps it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<std::string> urlSchemeString(const URLSchemeForm& form) {
    for (unsigned char c : form.host) {
        if (!isHostCharacter(c)) return std::nullopt;
    }
    foundation::URLComponents components;
    components.scheme = "vistle2";
    components.host = form.host;
    if (!form.portText.empty()) {
        long long port = integerValue(form.portText);
        if (port < 0 || port > 65535) return std::nullopt;
        components.port = static_cast<int>(port);
    }
    if (!form.items.empty()) {
        std::vector<foundation::URLQueryItem> items;
        for (const auto& [name, value] : form.items) items.push_back({name, value});
        components.queryItems = std::move(items);
    }
    return components.string();
}
