// The ADB form's border colours as the renderer draws its window: the
// middle of a bordered view's left border, and the screen just left of it.
#pragma once

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "UIKit/Driver.h"
#include "UIKit/Renderer.h"
#include "UIKit/View.h"
#include "UIKit/Window.h"

struct FormPixel {
    int r = 0, g = 0, b = 0;
};

inline FormPixel formPixelAt(SDL_Surface* surface, double x, double y) {
    int px = static_cast<int>(std::floor(x));
    int py = static_cast<int>(std::floor(y));
    if (px < 0 || py < 0 || px >= surface->w || py >= surface->h) return {-1000, -1000, -1000};
    const auto* p = static_cast<const Uint8*>(surface->pixels) + py * surface->pitch + 4 * px;
    return {p[0], p[1], p[2]};
}

// Expects the border of the view that shows `target` (or of the nearest
// bordered view around it) and the screen beside it to be grey levels
// `border` and `background` (within 8 levels).
inline void expectBorder(SDL_Surface* surface, double scale, const std::shared_ptr<uikit::View>& found,
                         const std::string& name, int border, int background) {
    uikit::View* view = found.get();
    while (view && view->layer().borderWidth() <= 0) view = view->superview();
    ASSERT_NE(nullptr, view) << name;
    uikit::Rect frame = view->convertRect(view->bounds(), nullptr);
    double width = view->layer().borderWidth();
    FormPixel edge = formPixelAt(surface, (frame.minX() + width / 2) * scale, frame.midY() * scale);
    FormPixel beside = formPixelAt(surface, (frame.minX() - 3) * scale, frame.midY() * scale);
    auto near = [](const FormPixel& p, int level) {
        return std::abs(p.r - level) <= 8 && std::abs(p.g - level) <= 8 && std::abs(p.b - level) <= 8;
    };
    EXPECT_TRUE(near(edge, border)) << name << " border: (" << edge.r << "," << edge.g << "," << edge.b
                                    << "), expected grey " << border;
    EXPECT_TRUE(near(beside, background)) << name << " beside: (" << beside.r << "," << beside.g << ","
                                          << beside.b << "), expected grey " << background;
}

// The host field's border and the Connect button's, drawn at 2 pixels per
// point.
inline void expectFormBorders(uikit::Window& window, uikit::Driver& driver, int field, int connect,
                              int background) {
    driver.layout();
    std::string error;
    SDL_Surface* surface = uikit::renderViewToSurface(window, 2, &error);
    ASSERT_NE(nullptr, surface) << error;
    expectBorder(surface, 2, driver.findByOptionKey("adb-host"), "host field", field, background);
    expectBorder(surface, 2, driver.find("Connect"), "Connect button", connect, background);
    SDL_FreeSurface(surface);
}

// Dark: white field borders, a grey Connect border, on red, green and blue
// 0.1.
inline void expectDarkFormBorders(uikit::Window& window, uikit::Driver& driver) {
    expectFormBorders(window, driver, 255, 128, 26);
}

// Light: field borders black at alpha 0.3 on white, a black Connect border.
inline void expectLightFormBorders(uikit::Window& window, uikit::Driver& driver) {
    expectFormBorders(window, driver, 179, 0, 255);
}
