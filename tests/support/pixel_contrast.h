// How readable drawn text is: the contrast ratio of two colours (relative
// luminance, as accessibility guidelines measure it: 4.5 is their minimum
// for body text), and the strongest ink found in a part of a drawn surface.
#pragma once

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

struct RgbPixel {
    int r = 0, g = 0, b = 0;
};

// A pixel of an RGBA32 surface.
inline RgbPixel surfacePixel(const SDL_Surface* surface, int x, int y) {
    const auto* p = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + 4 * x;
    return {p[0], p[1], p[2]};
}

inline double relativeLuminance(const RgbPixel& p) {
    auto linear = [](int channel) {
        double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
}

inline double contrastRatio(const RgbPixel& a, const RgbPixel& b) {
    double la = relativeLuminance(a);
    double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highest contrast against `background` of a pixel inside the pixel
// rectangle (x, y, w, h) (clipped to the surface); `ink` gets that pixel.
inline double strongestInk(const SDL_Surface* surface, int x, int y, int w, int h, const RgbPixel& background,
                           RgbPixel* ink) {
    double best = 1;
    for (int py = std::max(0, y); py < std::min(surface->h, y + h); ++py) {
        for (int px = std::max(0, x); px < std::min(surface->w, x + w); ++px) {
            RgbPixel p = surfacePixel(surface, px, py);
            double ratio = contrastRatio(p, background);
            if (ratio > best) {
                best = ratio;
                *ink = p;
            }
        }
    }
    return best;
}
