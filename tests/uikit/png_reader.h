#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A PNG file decoded with FFmpeg's decoder (not with the code that wrote it).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * 4 bytes per row

    struct Pixel {
        int r, g, b, a;
    };
    Pixel at(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

bool readPng(const std::string& path, Picture* picture, std::string* error);
