#pragma once

#include <string>
#include <string_view>

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `bytes` as UTF-8 text, with every ill-formed sequence shown as U+FFFD
// (one per maximal ill-formed part), so one bad byte never hides the rest.
std::string decodeUtf8Leniently(std::string_view bytes);

// The number of continuation bytes (at most 3) that `bytes` starts with: the
// tail of a character whose start was cut off.
size_t leadingContinuationBytes(std::string_view bytes);
