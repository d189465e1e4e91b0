#pragma once

#include <string>

#include "UIKit/TextField.h"

// A text field bound to a settings key (see VistleSwitch): binding shows the
// stored text (empty with nothing stored); updateOptionValue stores the text
// (an empty text as the empty text). Its text, placeholder and editing area
// sit 6 points in from the left and right edges.
class VistleTextField : public uikit::TextField {
  public:
    const std::string& optionKey() const { return option_key_; }
    void setOptionKey(const std::string& key);
    void updateOptionValue();

    uikit::Rect textRectForBounds(const uikit::Rect& bounds) const override { return inset(bounds); }
    uikit::Rect placeholderRectForBounds(const uikit::Rect& bounds) const override { return inset(bounds); }
    uikit::Rect editingRectForBounds(const uikit::Rect& bounds) const override { return inset(bounds); }

  private:
    static uikit::Rect inset(const uikit::Rect& bounds) {
        return uikit::Rect(bounds.minX() + 6, bounds.minY(), bounds.width() - 12, bounds.height());
    }

    std::string option_key_;
};
