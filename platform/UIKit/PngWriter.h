#pragma once

#include <cstdint>
#include <string>

namespace uikit {

// Writes 8-bit RGBA pixels (rows `pitch` bytes apart) as a PNG file, in
// place of the file at `path` (atomically).
bool writePng(const std::string& path, const uint8_t* rgba, int width, int height, int pitch, std::string* error);

}  // namespace uikit
