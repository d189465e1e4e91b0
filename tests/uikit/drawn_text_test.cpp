// Text as the renderer draws it and the model's use of it: a click in a
// field lands at the nearest drawn character boundary without measuring the
// line once per character, and a label sized to its text holds the
// descenders of its glyphs.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/DrawnTextWidth.h"
#include "UIKit/Label.h"
#include "UIKit/MouseTouches.h"
#include "UIKit/Renderer.h"
#include "UIKit/TextField.h"
#include "UIKit/Utf8.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

// Bytes of text handed to SDL_ttf's measures: the functions below stand in
// front of the library's own and count.
size_t measured_bytes = 0;

}  // namespace

// Defining TTF_SizeUTF8 in the test binary makes SDL_ttf callers reach this function first. It
// adds the byte length of the text to measured_bytes, then forwards to the next definition of the
// symbol, which dlsym with RTLD_NEXT finds.
extern "C" int TTF_SizeUTF8(TTF_Font* font, const char* text, int* w, int* h) {
    using Real = int (*)(TTF_Font*, const char*, int*, int*);
    // A function-local static, so the real function is looked up once and reused by every later
    // call.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "TTF_SizeUTF8"));
    // Counts bytes, not characters: "é" adds 2 and a three-byte emoji adds 3, matching the byte
    // budget checked against text.size().
    measured_bytes += strlen(text);
    return real(font, text, w, h);
}

// Counts and forwards in the same way as the wrapper above, so measuring by either call is
// counted.
extern "C" int TTF_MeasureUTF8(TTF_Font* font, const char* text, int measure_width, int* extent, int* count) {
    using Real = int (*)(TTF_Font*, const char*, int, int*, int*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "TTF_MeasureUTF8"));
    measured_bytes += strlen(text);
    return real(font, text, measure_width, extent, count);
}

namespace {

// Each test gets a 700x300 key window on the manual clock. Its root view is white, so only drawn
// text shows up as dark pixels.
class DrawnTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        window_ = Window::create();
        window_->setFrame(Rect(0, 0, 700, 300));
        window_->setRootViewController(std::make_shared<ViewController>());
        // White matters for inkWithin: it counts a pixel whose red byte is below 200, so any
        // darker background would count as ink everywhere.
        window_->rootViewController()->view()->setBackgroundColor(Color::white());
        window_->makeKeyAndVisible();
    }

    // Font and secure entry are set before the text, and the field is added to the root view and
    // made first responder. A refusal is recorded as a test failure, but the field is still
    // returned.
    std::shared_ptr<TextField> editingField(const Rect& frame, const std::string& text, const Font& font,
                                            bool secure) {
        auto field = std::make_shared<TextField>();
        field->setFrame(frame);
        field->setFont(font);
        field->setSecureTextEntry(secure);
        field->setText(text);
        window_->rootViewController()->view()->addSubview(field);
        EXPECT_TRUE(field->becomeFirstResponder());
        return field;
    }

    // A press and a release at the same point, fed through MouseTouchTranslator as a live window
    // would feed a mouse click.
    void clickAt(double x, double y) {
        MouseTouchTranslator mouse;
        mouse.press(window_, Point{x, y});
        mouse.release(Point{x, y});
    }

    std::shared_ptr<Window> window_;
};

// The drawn width of the text before `offset`, as the caret is drawn there.
double caretWidth(const TextField& field, size_t offset) {
    // Uses the same drawnTextWidth and displayPrefix that the caret is drawn with, so the test
    // measures what is shown, including in the secure case.
    return drawnTextWidth(field.font(), field.displayPrefix(offset));
}

TEST_F(DrawnTextTest, AClickPutsTheCaretAtTheDrawnBoundaryNearestToIt) {
    struct Case {
        const char* text;
        Font font;
        bool secure;
    } cases[] = {
            {"plain words, and more of them", Font::systemFont(17), false},
            {"AVATAR To Wa: kerned pairs", Font::systemFont(13), false},
            {"office fiflffi ligatures?", Font::boldSystemFont(17), false},
            {"Ünïcödé ça été — ½ ¾", Font::systemFont(15), false},
            {"e\xCC\x81 a\xCC\x8A combining marks o\xCC\x88", Font::systemFont(17), false},
            {"emoji \xF0\x9F\x93\xB1 and \xE2\x9C\x85 from another font", Font::systemFont(17), false},
            {"iiiiiWWWWW.....mmmmm", Font::systemFont(8), false},
            {"secret \xC3\xA9 word", Font::systemFont(17), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto field = editingField(Rect(10, 100, 660, 34), c.text, c.font, c.secure);
        // With no scroll offset, a window x maps to a text position through the origin alone, and
        // the 660-point field holds each case.
        ASSERT_EQ(field->textScrollOffset(), 0) << "the whole text in view";
        const std::string& text = field->text();
        // The byte offsets where a UTF-8 code point starts, plus the end. For "e\xCC\x81 ..." they
        // are 0, 1, 3, ...: a combining mark is its own boundary here.
        std::vector<size_t> boundaries{0};
        for (size_t i = 1; i <= text.size(); ++i) {
            if (i == text.size() || !isContinuationByte(text[i])) boundaries.push_back(i);
        }
        // The frame's x (10) plus the text origin inside the field gives the window x of offset 0.
        double origin = 10 + field->textOriginX();
        double end = origin + caretWidth(*field, text.size());
        // Clicks every half point from the field's left edge to 6 points past the text's end. The
        // scan is capped at 669, just inside the field's right edge at 670, so clicks past the
        // text must land at its end.
        for (double x = 10; x <= std::min(end + 6, 669.0); x += 0.5) {
            clickAt(x, 117);
            size_t caret = field->editableText().caret();
            ASSERT_NE(std::find(boundaries.begin(), boundaries.end(), caret), boundaries.end())
                    << "a character boundary: " << caret << " at x " << x;
            double target = x - origin;
            double nearest = 1e9;
            // The smallest distance from the click to any boundary's drawn position.
            for (size_t b : boundaries) nearest = std::min(nearest, std::abs(caretWidth(*field, b) - target));
            // The comparison is exact, so when two boundaries tie, either one passes; any other
            // boundary fails.
            EXPECT_EQ(std::abs(caretWidth(*field, caret) - target), nearest)
                    << "x " << x << ": caret " << caret << " drawn at " << caretWidth(*field, caret);
        }
        // Resigned and removed so that the next case's field can become first responder and no old
        // field takes its clicks.
        field->resignFirstResponder();
        field->removeFromSuperview();
    }
}

// A click in a long line: the line is measured a few times, not once for
// each character before the click.
TEST_F(DrawnTextTest, AClickInALongLineMeasuresItAFewTimesOnly) {
    std::string text;
    // Appends "word0 word1 ..." until the text reaches 4000 bytes, then cuts it to exactly 4000.
    for (int i = 0; text.size() < 4000; ++i) text += "word" + std::to_string(i) + " ";
    text.resize(4000);
    // A 300-point field holds only part of the line, so moving the caret scrolls it.
    auto field = editingField(Rect(10, 100, 300, 34), text, Font::systemFont(17), false);
    field->moveCaret(CaretMove::Home, false);
    // 2000 moves to the right from Home put the caret mid-line, which scrolls the text by over
    // 1000 points, as asserted next.
    for (int i = 0; i < 2000; ++i) field->moveCaret(CaretMove::Right, false);
    ASSERT_GT(field->textScrollOffset(), 1000) << "scrolled to the middle of the line";

    // Reset after setup so that only the click's own measuring is counted.
    measured_bytes = 0;
    clickAt(160, 117);
    size_t caret = field->editableText().caret();
    size_t measured = measured_bytes;
    std::cout << "one click measured " << measured << " bytes of a " << text.size() << "-byte line\n";
    // The caret's window x: the field's x minus the scroll plus the prefix width. textOriginX is
    // left out, and the 10-point tolerance covers that.
    double drawn = 10 - field->textScrollOffset() + caretWidth(*field, caret);
    EXPECT_NEAR(drawn, 160, 10) << "caret " << caret;
    // Allows 48000 bytes for this 4000-byte line. Measuring every prefix up to a caret near byte
    // 2000 would cost about 2000·2001/2, roughly 2 million bytes.
    EXPECT_LE(measured, 12 * text.size());
}

struct Ink {
    int rows = 0;
    int pixels = 0;
};

// The dark pixels (and the rows that hold any) of the window drawn at
// `scale` within `area` (window points).
Ink inkWithin(Window& window, double scale, const Rect& area) {
    Ink ink;
    // The window is rendered at scale, so a 700x300 window at scale 2 is a 1400x600 surface.
    int w = static_cast<int>(std::lround(window.bounds().width() * scale));
    int h = static_cast<int>(std::lround(window.bounds().height() * scale));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    // Without a surface the result is all zeros, which then fails EXPECT_GT(whole.pixels, 0).
    if (!surface) return ink;
    std::string error;
    RenderTarget target{surface, scale, {}, RGBA{1, 1, 1, 1}};
    EXPECT_TRUE(renderViewTree(window, target, &error)) << error;
    // Floor and ceil widen the area to every pixel it touches, and the clamps keep it inside the
    // surface.
    int top = std::max(0, static_cast<int>(std::floor(area.minY() * scale)));
    int bottom = std::min(h, static_cast<int>(std::ceil(area.maxY() * scale)));
    int left = std::max(0, static_cast<int>(std::floor(area.minX() * scale)));
    int right = std::min(w, static_cast<int>(std::ceil(area.maxX() * scale)));
    for (int y = top; y < bottom; ++y) {
        // pitch is the byte length of a row, which can be larger than 4 * w, so rows are stepped
        // by pitch.
        const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        bool any = false;
        for (int x = left; x < right; ++x) {
            // In SDL_PIXELFORMAT_RGBA32 the first byte of each pixel is red. Black text on white
            // gives a low red value.
            if (row[4 * x] < 200) {
                ++ink.pixels;
                any = true;
            }
        }
        // true adds one, so rows counts the rows holding at least one dark pixel.
        ink.rows += any;
    }
    SDL_FreeSurface(surface);
    return ink;
}

TEST_F(DrawnTextTest, ALabelSizedToItsTextHoldsItsDescenders) {
    const Font fonts[] = {Font::systemFont(8),  Font::systemFont(12), Font::systemFont(13),
                          Font::systemFont(15), Font::systemFont(17), Font::boldSystemFont(13),
                          Font::boldSystemFont(17), Font::systemFont(34)};
    for (const Font& font : fonts) {
        for (int lines : {1, 2}) {
            // Fractional y offsets test sub-pixel placement. For example, 40.25 at scale 2 puts
            // the label's top at pixel row 80.5.
            for (double fraction : {0.0, 0.25, 0.5, 0.75}) {
                for (double scale : {1.0, 2.0}) {
                    SCOPED_TRACE(font.description() + ", lines " + std::to_string(lines) + ", y +" +
                                 std::to_string(fraction) + ", scale " + std::to_string(scale));
                    auto label = std::make_shared<Label>();
                    label->setFont(font);
                    label->setTextColor(Color::black());
                    label->setNumberOfLines(0);
                    label->setText(lines == 1 ? "Switching gjpqy" : "Switching gjpqy\ngjpqy again");
                    window_->rootViewController()->view()->addSubview(label);
                    Size size = label->intrinsicContentSize();
                    // Four points wider than the rounded-up intrinsic width, and exactly as tall
                    // as heightForWidth(600) reports.
                    Rect fit(10, 40 + fraction, std::ceil(size.width) + 4, label->heightForWidth(600));
                    // The same text with room to spare, centred on the same line.
                    Rect roomy(fit.minX(), fit.minY() - 30, fit.width(), fit.height() + 60);
                    // Ten points beyond the roomy frame on each side, so the count covers all ink
                    // either frame draws.
                    Rect around(fit.minX(), fit.minY() - 40, fit.width(), fit.height() + 80);
                    label->setFrame(roomy);
                    Ink whole = inkWithin(*window_, scale, around);
                    label->setFrame(fit);
                    // The same text is drawn twice, first with room to spare and then in the
                    // fitted frame. Equal row and pixel counts mean the fitted frame clipped no
                    // descender and moved no line.
                    Ink shown = inkWithin(*window_, scale, around);
                    EXPECT_GT(whole.pixels, 0);
                    EXPECT_EQ(shown.rows, whole.rows) << "label " << fit.height() << " points high";
                    EXPECT_EQ(shown.pixels, whole.pixels);
                    // Removed so that each combination draws on an empty root.
                    label->removeFromSuperview();
                }
            }
        }
    }
}

}  // namespace
