// The parts that live windows share with snapshots and with the mirrored
// screen's overlay: drawing a subtree into a surface with alpha, and one
// mouse turned into one finger on a given window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Application.h"
#include "UIKit/Button.h"
#include "UIKit/MouseTouches.h"
#include "UIKit/Renderer.h"
#include "UIKit/TextField.h"
#include "UIKit/DrawnTextWidth.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

struct Pixel {
    int r, g, b, a;
};

Pixel pixelAt(SDL_Surface* surface, int x, int y) {
    const auto* p = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

class RenderInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        window_ = makeWindow();
        window_->makeKeyAndVisible();
    }

    static std::shared_ptr<Window> makeWindow() {
        auto window = Window::create();
        window->setFrame(Rect(0, 0, 200, 300));
        window->setRootViewController(std::make_shared<ViewController>());
        return window;
    }

    std::shared_ptr<Window> window_;
};

}  // namespace

TEST_F(RenderInputTest, ASubtreeComesOutOverTransparencyWithStraightAlphaFromItsOwnCorner) {
    auto panel = std::make_shared<View>(Rect(20, 30, 10, 10));
    panel->setBackgroundColor(Color::withWhite(1, 0.5));
    auto red = std::make_shared<View>(Rect(5, 0, 5, 10));
    red->setBackgroundColor(Color::withRGBA(1, 0, 0, 1));
    panel->addSubview(red);
    window_->rootViewController()->view()->addSubview(panel);

    std::string error;
    SDL_Surface* surface = renderViewToSurface(*panel, 2, &error);
    ASSERT_NE(surface, nullptr) << error;
    EXPECT_EQ(surface->w, 20);
    EXPECT_EQ(surface->h, 20);
    struct Case {
        int x, y;
        Pixel expected;
        const char* why;
    } cases[] = {
            {2, 10, {255, 255, 255, 128}, "half-transparent white stays white (not darkened by the transparency)"},
            {15, 10, {255, 0, 0, 255}, "the opaque child over it"},
            {0, 0, {255, 255, 255, 128}, "the panel's corner is the surface's"},
    };
    for (const Case& c : cases) {
        Pixel p = pixelAt(surface, c.x, c.y);
        EXPECT_LE(std::abs(p.r - c.expected.r) + std::abs(p.g - c.expected.g) + std::abs(p.b - c.expected.b) +
                          std::abs(p.a - c.expected.a),
                  4)
                << c.why << ": (" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
    }
    SDL_FreeSurface(surface);
}

TEST_F(RenderInputTest, TheMouseTouchesTheWindowItIsOnNotTheKeyWindow) {
    auto other = makeWindow();
    other->setVisible(true);
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(std::string("Go"), ControlState::Normal);
    button->setFrame(Rect(50, 50, 100, 40));
    other->rootViewController()->view()->addSubview(button);
    int pressed = 0;
    button->addAction(ControlEvent::TouchUpInside, [&](Control&) { ++pressed; });
    ASSERT_EQ(Application::shared().keyWindow(), window_.get());

    auto mouse = [](Uint32 type, int x, int y, Uint8 button) {
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        if (type == SDL_MOUSEMOTION) {
            event.motion.x = x;
            event.motion.y = y;
        } else {
            event.button.x = x;
            event.button.y = y;
            event.button.button = button;
        }
        return event;
    };
    MouseTouchTranslator translator;
    // Drawn at 2 pixels per point: pixel (120, 130) is point (60.25, 65.25).
    EXPECT_FALSE(translator.handleEvent(mouse(SDL_MOUSEMOTION, 120, 130, 0), other, 2));
    EXPECT_FALSE(translator.handleEvent(mouse(SDL_MOUSEBUTTONDOWN, 120, 130, SDL_BUTTON_RIGHT), other, 2));
    EXPECT_FALSE(translator.isPressed());
    EXPECT_TRUE(translator.handleEvent(mouse(SDL_MOUSEBUTTONDOWN, 120, 130, SDL_BUTTON_LEFT), other, 2));
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_TRUE(translator.handleEvent(mouse(SDL_MOUSEMOTION, 140, 140, 0), other, 2));
    EXPECT_TRUE(translator.handleEvent(mouse(SDL_MOUSEBUTTONUP, 140, 140, SDL_BUTTON_LEFT), other, 2));
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(Application::shared().hasActiveTouches());

    // A press that is never released is cancelled with the translator.
    {
        MouseTouchTranslator dropped;
        dropped.press(other, Point{60, 60});
        EXPECT_TRUE(button->isHighlighted());
    }
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_FALSE(Application::shared().hasActiveTouches());
    EXPECT_EQ(pressed, 1);
    other->setVisible(false);
}

TEST(PointFromPixels, PixelCentresInWindowPoints) {
    Point p = pointFromPixels(0, 9, 2, Point{10, 20});
    EXPECT_DOUBLE_EQ(p.x, 10.25);
    EXPECT_DOUBLE_EQ(p.y, 24.75);
}

namespace {

// Where a field drawn at `scale` shows its caret (the blue bar) and how far
// right its text's ink reaches, in window points; -1 when there is none.
struct FieldPixels {
    double caret = -1;
    double inkRight = -1;
};

FieldPixels fieldPixels(TextField& field, double scale) {
    std::string error;
    SDL_Surface* surface = renderViewToSurface(field, scale, &error);
    EXPECT_NE(surface, nullptr) << error;
    FieldPixels found;
    if (!surface) return found;
    Rect frame = field.convertRect(field.bounds(), nullptr);
    int y = surface->h / 2;
    for (int x = 0; x < surface->w; ++x) {
        Pixel p = pixelAt(surface, x, y);
        for (int row = y - 6; row <= y + 6; ++row) {
            Pixel q = pixelAt(surface, x, row);
            if (q.a > 0 && q.r < 100 && q.g < 100 && q.b < 100) {
                found.inkRight = frame.minX() + (x + 0.5) / scale;  // dark text
            }
        }
        if (p.b > 200 && p.r < 60 && p.g > 90 && p.g < 150 && found.caret < 0) {
            found.caret = frame.minX() + (x + 0.5) / scale;  // the caret's system blue
        }
    }
    SDL_FreeSurface(surface);
    return found;
}

}  // namespace

// A field too narrow for its text follows the caret sideways: typing shows
// the typed end with the caret after it; Home goes back to the start, and a
// text made short again is not left scrolled.
TEST_F(RenderInputTest, AOneLineFieldKeepsTheCaretAndTheTypedEndInView) {
    auto field = std::make_shared<TextField>();
    field->setFrame(Rect(10, 100, 180, 34));
    field->setTextColor(Color::black());
    window_->rootViewController()->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    const std::string typed = "1920x1080 then some more text that is long";  // 44 characters, as in a field
    for (char c : typed) {
        field->insertText(std::string(1, c));
    }
    EXPECT_GT(field->textScrollOffset(), 0);
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        FieldPixels shown = fieldPixels(*field, scale);
        EXPECT_GT(shown.caret, 150) << "the caret at the field's right end";
        EXPECT_LE(shown.caret, 190) << "the caret inside the field";
        EXPECT_NEAR(shown.inkRight, shown.caret, 4) << "the typed end just before the caret";
    }

    field->moveCaret(CaretMove::Home, false);
    EXPECT_EQ(field->textScrollOffset(), 0);
    FieldPixels home = fieldPixels(*field, 2);
    EXPECT_NEAR(home.caret, 11, 2) << "the caret back at the start";

    field->moveCaret(CaretMove::End, false);
    EXPECT_GT(field->textScrollOffset(), 0);
    for (int i = 0; i < 30; ++i) {
        field->deleteBackward();
    }
    EXPECT_EQ(field->textScrollOffset(), 0) << "the short text fits again";
    FieldPixels shorter = fieldPixels(*field, 2);
    EXPECT_NEAR(shorter.caret, 10 + drawnTextWidth(field->font(), field->text()) + 1, 2);
}

// A click in a scrolled field puts the caret at the character clicked in
// the text as shown (moved left), not as it would stand unscrolled.
TEST_F(RenderInputTest, AClickPlacesTheCaretWhereClickedInTheScrolledText) {
    auto field = std::make_shared<TextField>();
    field->setFrame(Rect(10, 100, 180, 34));
    field->setTextColor(Color::black());
    window_->rootViewController()->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    field->insertText("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH");
    ASSERT_GT(field->textScrollOffset(), 0);
    double scroll = field->textScrollOffset();

    MouseTouchTranslator mouse;
    const double click = 100;  // window x
    mouse.press(window_, Point{click, 117});
    mouse.release(Point{click, 117});
    size_t caret = field->editableText().caret();
    const std::string& text = field->text();
    double at = 10 - scroll + drawnTextWidth(field->font(), text.substr(0, caret));
    double next = caret < text.size() ? drawnTextWidth(field->font(), text.substr(caret, 1)) : 0;
    EXPECT_LE(std::abs(at - click), std::max(next, 10.0) / 2 + 0.5) << "caret " << caret << " drawn at " << at;
    EXPECT_GT(caret, 15u) << "counted in the scrolled text";
    EXPECT_EQ(field->textScrollOffset(), scroll) << "the caret was in view: no scrolling";
    FieldPixels shown = fieldPixels(*field, 2);
    EXPECT_NEAR(shown.caret, click, 6);
}
