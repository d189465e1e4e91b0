/*
 * Declares Button, a Control whose title, title colour and image are each kept per ControlState
 * and shown through a single title label it owns. Any state without its own entry uses the Normal
 * one, and the type picks the default font, colour and minimum height.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "UIKit/Control.h"
#include "UIKit/Image.h"
#include "UIKit/Label.h"

namespace uikit {

enum class ButtonType : int { Custom = 0, System = 1 };

// A push button: a title (and/or image) per control state, shown in its
// title label. A state without its own title or colour shows the normal one.
class Button : public Control {
  public:
    // The way to build a button that will later show a title, since showing one needs the button
    // to be shared-owned.
    static std::shared_ptr<Button> buttonWithType(ButtonType type);
    explicit Button(ButtonType type = ButtonType::Custom);

    ButtonType buttonType() const { return type_; }
    void setTitle(const std::optional<std::string>& title, ControlState state);
    std::optional<std::string> titleForState(ControlState state) const;
    std::string currentTitle() const;
    void setTitleColor(const std::optional<Color>& color, ControlState state);
    std::optional<Color> titleColorForState(ControlState state) const;
    Color currentTitleColor() const;
    void setImage(std::shared_ptr<Image> image, ControlState state);
    std::shared_ptr<Image> currentImage() const;
    const std::shared_ptr<Label>& titleLabel() const { return title_label_; }

    void setHighlighted(bool highlighted) override;
    Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  private:
    void updateTitleLabel();
    ControlState currentState() const;

    ButtonType type_;
    // Keyed by state and absent for states without their own title, so a lookup falls back to
    // Normal.
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, Color> title_colors_;
    std::map<ControlState, std::shared_ptr<Image>> images_;
    // Created in the constructor and kept for the button's whole life; only added as a subview
    // lazily.
    std::shared_ptr<Label> title_label_;
    // Set once the label has been added, so it is never added twice.
    bool label_added_ = false;
};

}  // namespace uikit
