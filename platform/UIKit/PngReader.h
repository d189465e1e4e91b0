#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uikit {

// A PNG file decoded to 8-bit RGBA rows (width * 4 bytes each, no padding).
struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

bool readPng(const std::string& path, RGBAImage* image, std::string* error);

}  // namespace uikit
