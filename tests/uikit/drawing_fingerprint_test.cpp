// The drawing fingerprint that live windows compare to know when to draw
// again: every property the renderer draws with must be in it.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "UIKit/DrawingFingerprint.h"
#include "UIKit/ImageView.h"

using namespace uikit;

namespace {

struct ImageViewChange {
    const char* name;
    std::function<void(ImageView&)> change;
    bool redraws;
};

// An image view in a view, as a screen holds its icons.
TEST(DrawingFingerprint, FollowsAnImageViewsTintAndContentMode) {
    const ImageViewChange changes[] = {
        {"a tint", [](ImageView& v) { v.setTintColor(Color::withRGBA(1, 0, 0, 1)); }, true},
        {"content mode centre", [](ImageView& v) { v.setContentMode(ContentMode::Center); }, true},
        {"content mode aspect fit", [](ImageView& v) { v.setContentMode(ContentMode::ScaleAspectFit); }, true},
        // Drawn as before: no tint is drawn dark gray.
        {"the tint drawn without one", [](ImageView& v) { v.setTintColor(Color::darkGray()); }, false},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<View>(Rect(0, 0, 200, 100));
        auto icon = std::make_shared<ImageView>(Image::named("TouchIcon"));
        icon->setFrame(Rect(20, 20, 60, 60));
        root->addSubview(icon);
        const std::string before = drawingFingerprint(*root);
        EXPECT_EQ(drawingFingerprint(*root), before);
        c.change(*icon);
        EXPECT_EQ(drawingFingerprint(*root) != before, c.redraws) << before << drawingFingerprint(*root);
    }
}

}  // namespace
