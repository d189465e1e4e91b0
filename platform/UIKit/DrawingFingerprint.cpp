#include "UIKit/DrawingFingerprint.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "UIKit/ImageView.h"
#include "UIKit/View.h"

namespace uikit {

namespace {

// One line per view; a hidden view's subviews are not drawn and not told.
void describeTree(const View& view, std::string& out) {
    Rect r = view.convertRect(view.bounds(), nullptr);
    UserInterfaceStyle style = view.effectiveStyle();
    std::vector<std::string> parts;
    view.describe(parts, style);
    out += view.className();
    char geometry[160];
    snprintf(geometry, sizeof geometry, " %.2f,%.2f,%.2f,%.2f o%.2f,%.2f a%.3f h%d", r.minX(), r.minY(), r.width(),
             r.height(), view.bounds().origin.x, view.bounds().origin.y, view.alpha(), view.isHidden() ? 1 : 0);
    out += geometry;
    if (view.backgroundColor()) {
        out += " bg" + describeColor(*view.backgroundColor(), style);
    }
    for (const auto& part : parts) {
        out += ' ';
        out += part;
    }
    if (auto* image_view = dynamic_cast<const ImageView*>(&view)) {
        // A symbolic image is drawn in the tint, and placed by the mode.
        out += " tint" + describeColor(image_view->tintColor().value_or(Color::darkGray()), style);
        out += " mode" + std::to_string(static_cast<int>(image_view->contentMode()));
    }
    out += '\n';
    if (view.isHidden()) {
        return;
    }
    for (const auto& child : view.subviews()) {
        describeTree(*child, out);
    }
}

}  // namespace

std::string drawingFingerprint(const View& view) {
    std::string out;
    describeTree(view, out);
    return out;
}

}  // namespace uikit
