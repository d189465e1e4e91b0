/*
 * Reads back a snapshot's binary PPM into a row-major RGB vector and checks for the four bars. It
 * samples each bar's centre and demands a clear high or low on every channel.
 */
#pragma once

// Reads back a binary PPM written by a snapshot.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Three bytes per pixel, row-major: in an 80-wide image, (1, 1) starts at byte (80 + 1) * 3 =
    // 243.
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline bool read_ppm(const std::string& path, Ppm* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    int max = 0;
    // Only "P6 width height 255" followed by exactly one newline is accepted. Any other maximum
    // value fails.
    bool ok = fscanf(f, "P6 %d %d %d", &out->width, &out->height, &max) == 3 && max == 255 && fgetc(f) == '\n';
    if (ok) {
        out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
        ok = fread(out->rgb.data(), 1, out->rgb.size(), f) == out->rgb.size();
    }
    fclose(f);
    return ok;
}

// Red, green, blue, yellow: which channels are high in each bar.
inline bool looks_like_bars(const Ppm& ppm, int bar_area_height) {
    static const bool kHigh[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    for (int bar = 0; bar < 4; ++bar) {
        // Samples each bar's centre column, width * (2·bar + 1) / 8. At width 80 that is columns
        // 10, 30, 50 and 70, taken at half the bar area's height.
        const uint8_t* px = ppm.at(ppm.width * (2 * bar + 1) / 8, bar_area_height / 2);
        for (int c = 0; c < 3; ++c) {
            // A channel must be above 160 exactly where kHigh says high. A value strictly between
            // 80 and 160 fails either way, while exactly 160 or 80 counts as low.
            if ((px[c] > 160) != kHigh[bar][c] || (px[c] > 80 && px[c] < 160)) {
                return false;
            }
        }
    }
    return true;
}
