// What the renderer draws reads well in both interface styles: see-through
// borders come out in their own colour, placeholders stand out from the
// background they are drawn on.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/DocumentPicker.h"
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
        EXPECT_GE(ratio, 4.5) << "placeholder (" << ink.r << "," << ink.g << "," << ink.b << ") on ("
                              << background.r << "," << background.g << "," << background.b << ")";
        SDL_FreeSurface(surface);
        controller_->dismiss(false);
        driver_.settle();
    }
}
