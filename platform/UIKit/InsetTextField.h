#pragma once

#include "UIKit/TextField.h"

namespace uikit {

// A bordered field of the stand-in sheets (file picker, share sheet): its
// text, its placeholder and the text being edited all sit the same distance
// in from its border, as the app's own fields do.
class InsetTextField : public TextField {
  public:
    static constexpr double kInset = 6;

    Rect textRectForBounds(const Rect& bounds) const override { return inset(bounds); }
    Rect placeholderRectForBounds(const Rect& bounds) const override { return inset(bounds); }
    Rect editingRectForBounds(const Rect& bounds) const override { return inset(bounds); }

  private:
    static Rect inset(const Rect& bounds) {
        return Rect(bounds.minX() + kInset, bounds.minY(), bounds.width() - 2 * kInset, bounds.height());
    }
};

}  // namespace uikit
