#pragma once

// Decimal parsing of unsigned integers: digits only (no sign, blank or base
// prefix; leading zeros allowed), refusing values too large for T.

#include <charconv>
#include <string_view>
#include <system_error>
#include <type_traits>

// Reads a number from the start of text. Without `remaining` the digits must
// make up the whole text; with it, *remaining receives the unread rest. On
// failure *out is left alone.
template <typename T>
bool ParseUint(T* out, std::string_view text, std::string_view* remaining = nullptr) {
    static_assert(std::is_unsigned<T>::value, "ParseUint reads unsigned types");
    // from_chars would accept nothing else, but a leading '-' must not be
    // read as a sign by any implementation.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    T value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc()) return false;
    if (next != end && remaining == nullptr) return false;
    if (remaining != nullptr) {
        *remaining = text.substr(static_cast<size_t>(next - text.data()));
    }
    *out = value;
    return true;
}
