// What the renderer draws reads well: in both interface styles see-through
// borders come out in their own colour and placeholders stand out from the
// background they are drawn on; a character the system font lacks comes
// from a font that has it; a one-line label too long for its width ends in
// an ellipsis.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/DocumentPicker.h"
#include "UIKit/Label.h"
#include "UIKit/Driver.h"
#include "UIKit/Renderer.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"
#include "support/pixel_contrast.h"

using namespace uikit;

namespace {

constexpr double kScale = 2;

class RenderStyleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        controller_ = std::make_shared<ViewController>();
        window_ = Window::create();
        window_->setFrame(Rect(0, 0, 320, 480));
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
    }

    SDL_Surface* render() {
        driver_.layout();
        std::string error;
        SDL_Surface* surface = renderViewToSurface(*window_, kScale, &error);
        EXPECT_NE(nullptr, surface) << error;
        return surface;
    }

    std::shared_ptr<ViewController> controller_;
    std::shared_ptr<Window> window_;
    Driver driver_;
};

int px(double points) {
    return static_cast<int>(std::floor(points * kScale));
}

}  // namespace

TEST_F(RenderStyleTest, ASeeThroughBorderIsOneColourAcrossItsWidth) {
    controller_->view()->setBackgroundColor(Color::white());
    struct Case {
        double radius;
        double width;
    } cases[] = {{0, 2}, {5, 2}, {6, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius) + ", width " + std::to_string(c.width));
        auto box = std::make_shared<View>(Rect(20, 30, 120, 40));
        box->layer().setBorderColor(Color::withWhite(0, 0.3));
        box->layer().setBorderWidth(c.width);
        box->layer().setCornerRadius(c.radius);
        controller_->view()->addSubview(box);
        SDL_Surface* surface = render();
        ASSERT_NE(nullptr, surface);
        // Black at alpha 0.3 over white: 179 on every pixel of the border.
        for (int i = 0; i < px(c.width); ++i) {
            RgbPixel left = surfacePixel(surface, px(20) + i, px(50));
            RgbPixel top = surfacePixel(surface, px(80), px(30) + i);
            EXPECT_NEAR(179, left.r, 2) << "left side, pixel " << i;
            EXPECT_NEAR(179, top.r, 2) << "top side, pixel " << i;
        }
        SDL_FreeSurface(surface);
        box->removeFromSuperview();
    }
}

TEST_F(RenderStyleTest, TheFilePickersPlaceholderIsReadableInBothStyles) {
    for (UserInterfaceStyle style : {UserInterfaceStyle::Light, UserInterfaceStyle::Dark}) {
        SCOPED_TRACE(styleName(style));
        window_->setOverrideUserInterfaceStyle(style);
        controller_->present(DocumentPickerViewController::forImporting({"public.item"}, DocumentPickerMode::Import),
                             true);
        driver_.settle();
        auto field = std::dynamic_pointer_cast<TextField>(driver_.find("File path (several separated by \":\")"));
        ASSERT_NE(nullptr, field);
        ASSERT_FALSE(field->isEditing()) << "no caret among the placeholder's pixels";
        SDL_Surface* surface = render();
        ASSERT_NE(nullptr, surface);
        Rect frame = field->convertRect(field->bounds(), nullptr);
        // Inside the 1-point border, above the text.
        RgbPixel background = surfacePixel(surface, px(frame.minX() + 3), px(frame.minY() + 3));
        RgbPixel ink;
        double ratio = strongestInk(surface, px(frame.minX() + 2), px(frame.minY() + 2), px(frame.width() - 4),
                                    px(frame.height() - 4), background, &ink);
        std::cout << styleName(style) << ": placeholder (" << ink.r << "," << ink.g << "," << ink.b << ") on ("
                  << background.r << "," << background.g << "," << background.b << "), contrast " << ratio << "\n";
        EXPECT_GE(ratio, 4.5) << "placeholder (" << ink.r << "," << ink.g << "," << ink.b << ") on ("
                              << background.r << "," << background.g << "," << background.b << ")";
        SDL_FreeSurface(surface);
        controller_->dismiss(false);
        driver_.settle();
    }
}

// The file picker's path field: its placeholder and a typed text that
// starts with the same letter begin at the same distance in from the
// border, clear of it.
TEST_F(RenderStyleTest, TheFilePickersPlaceholderAndTextSitAsFarFromTheBorder) {
    window_->setOverrideUserInterfaceStyle(UserInterfaceStyle::Light);
    controller_->present(DocumentPickerViewController::forImporting({"public.item"}, DocumentPickerMode::Import),
                         true);
    driver_.settle();
    auto field = std::dynamic_pointer_cast<TextField>(driver_.find("File path (several separated by \":\")"));
    ASSERT_NE(nullptr, field);
    Rect frame = field->convertRect(field->bounds(), nullptr);
    // The first column, right of the border, that holds ink.
    auto firstInk = [&]() {
        SDL_Surface* surface = render();
        int found = -1;
        if (!surface) return found;
        RgbPixel background = surfacePixel(surface, px(frame.minX() + 3), px(frame.minY() + 3));
        for (int x = px(frame.minX() + 1.5); x < px(frame.maxX()) && found < 0; ++x) {
            for (int y = px(frame.minY() + 2); y < px(frame.maxY() - 2); ++y) {
                if (contrastRatio(surfacePixel(surface, x, y), background) > 1.5) {
                    found = x;
                    break;
                }
            }
        }
        SDL_FreeSurface(surface);
        return found;
    };
    int placeholder = firstInk();
    field->setText("File");
    int text = firstInk();
    ASSERT_TRUE(field->becomeFirstResponder());  // the caret after the text
    int editing = firstInk();
    std::cout << "placeholder ink from pixel " << placeholder << ", text " << text << ", edited " << editing
              << ", border at " << px(frame.minX()) << "\n";
    EXPECT_GE(placeholder, px(frame.minX() + 4)) << "the placeholder clear of the border";
    EXPECT_NEAR(placeholder, text, 1);
    EXPECT_NEAR(editing, text, 1) << "the text stays put when editing starts";
    field->resignFirstResponder();
    controller_->dismiss(false);
}

namespace {

// The smallest rectangle of pixels that differ from the background (white),
// and how many of them are coloured (not grey).
struct Ink {
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    int pixels = 0, coloured = 0;
    int height() const { return maxY < minY ? 0 : maxY - minY + 1; }
};

Ink inkIn(SDL_Surface* surface, const Rect& frame) {
    Ink ink;
    for (int y = px(frame.minY()); y < px(frame.maxY()); ++y) {
        for (int x = px(frame.minX()); x < px(frame.maxX()); ++x) {
            RgbPixel p = surfacePixel(surface, x, y);
            if (p.r > 240 && p.g > 240 && p.b > 240) continue;
            ++ink.pixels;
            ink.coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60;
            ink.minX = std::min(ink.minX, x);
            ink.maxX = std::max(ink.maxX, x);
            ink.minY = std::min(ink.minY, y);
            ink.maxY = std::max(ink.maxY, y);
        }
    }
    return ink;
}

std::shared_ptr<Label> label(const std::string& text, const Rect& frame) {
    auto l = std::make_shared<Label>();
    l->setFrame(frame);
    l->setText(text);
    l->setFont(Font::systemFont(16));
    l->setTextColor(Color::black());
    return l;
}

}  // namespace

// The progress overlay's texts: their emoji were drawn as the system font's
// empty box.
TEST_F(RenderStyleTest, EmojiComeFromAnInstalledFontThatHasThem) {
    controller_->view()->setBackgroundColor(Color::white());
    for (const char* text : {"\U0001F310 Connecting..", "\u2705 Connected!"}) {
        SCOPED_TRACE(text);
        auto shown = label(text, Rect(10, 40, 280, 30));
        controller_->view()->addSubview(shown);
        SDL_Surface* surface = render();
        ASSERT_NE(nullptr, surface);
        Ink ink = inkIn(surface, shown->frame());
        // A colour emoji at the size of the text (16 points: 32 pixels),
        // not the black outline of a box, nor a glyph as large as the
        // font's own bitmaps (136 pixels).
        EXPECT_GE(ink.coloured, 150) << "coloured pixels";
        EXPECT_GE(ink.height(), px(16) * 0.6);
        EXPECT_LE(ink.height(), px(16) * 1.4);
        SDL_FreeSurface(surface);
        shown->removeFromSuperview();
    }
}

TEST_F(RenderStyleTest, ANarrowOneLineLabelEndsInAnEllipsis) {
    const std::string text = "Turn Off When Closing:";
    // What fits 150 points, measured with the system font itself.
    ASSERT_EQ(0, TTF_Init());
    TTF_Font* font = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", px(16));
    ASSERT_NE(nullptr, font) << TTF_GetError();
    auto width = [&](const std::string& s) {
        int w = 0, h = 0;
        TTF_SizeUTF8(font, s.c_str(), &w, &h);
        return w / kScale;
    };
    ASSERT_GT(width(text), 150);
    std::string expected;
    for (size_t n = 1; n < text.size(); ++n) {
        std::string kept = text.substr(0, n);
        while (!kept.empty() && kept.back() == ' ') kept.pop_back();
        if (width(kept + "\u2026") <= 150) expected = kept + "\u2026";
    }
    TTF_CloseFont(font);
    TTF_Quit();
    ASSERT_EQ(0u, expected.rfind("Turn Off When ", 0)) << expected;

    controller_->view()->setBackgroundColor(Color::white());
    auto narrow = label(text, Rect(10, 40, 150, 24));
    auto wide = label(expected, Rect(10, 80, 300, 24));
    controller_->view()->addSubview(narrow);
    controller_->view()->addSubview(wide);
    SDL_Surface* surface = render();
    ASSERT_NE(nullptr, surface);
    int differing = 0;
    for (int y = 0; y < px(24); ++y) {
        for (int x = px(10); x < px(160); ++x) {
            RgbPixel a = surfacePixel(surface, x, px(40) + y);
            RgbPixel b = surfacePixel(surface, x, px(80) + y);
            differing += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    }
    EXPECT_EQ(0, differing) << "pixels where the narrow label differs from one showing \"" << expected << "\"";
    EXPECT_GT(inkIn(surface, narrow->frame()).pixels, 100);
    SDL_FreeSurface(surface);
}

// One unit per character: what a line too long for its width keeps.
TEST(TruncateTailTest, KeepsWholeCharactersAndDropsSpacesBeforeTheEllipsis) {
    auto measure = [](const std::string& s) { return static_cast<double>(characterCount(s)); };
    struct Case {
        const char* line;
        double width;
        const char* shown;
    } cases[] = {
            {"Stay Awake:", 11, "Stay Awake:"},
            {"Turn Off When Closing:", 10, "Turn Off\u2026"},
            {"Turn Off When Closing:", 15, "Turn Off When\u2026"},
            {"\u00e9t\u00e9 \u00e9t\u00e9", 4, "\u00e9t\u00e9\u2026"},
            {"Closing", 0.5, "\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown, truncateTail(c.line, c.width, measure)) << c.line << " in " << c.width;
    }
}
