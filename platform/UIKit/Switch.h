/*
 * Declares an on/off Control with a fixed 51 by 31 point size and an optional tint for the on
 * state. Its tap handling is the only path that reports a change.
 */
#pragma once

#include <optional>

#include "UIKit/Control.h"

namespace uikit {

// An on/off switch, 51 by 31 points. A tap flips it and sends ValueChanged.
class Switch : public Control {
  public:
    bool isOn() const { return on_; }
    // Sends no control event; `animated` has no effect.
    void setOn(bool on, bool animated = false);
    const std::optional<Color>& onTintColor() const { return on_tint_; }
    void setOnTintColor(std::optional<Color> color) { on_tint_ = std::move(color); }

    // The size never depends on the state or on any text.
    Size intrinsicContentSize() const override { return {51, 31}; }
    double contentHuggingPriority(LayoutAxis axis) const override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  protected:
    void touchUpInside() override;

  private:
    bool on_ = false;
    std::optional<Color> on_tint_;
};

}  // namespace uikit
