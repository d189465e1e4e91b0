#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UIKit/Color.h"
#include "UIKit/Image.h"

namespace uikit {

enum class BarButtonItemStyle : int { Plain = 0, Bordered = 1, Done = 2 };

// A button of the navigation bar: a title or an image, and an action.
class BarButtonItem {
  public:
    using Action = std::function<void(BarButtonItem& item)>;

    static std::shared_ptr<BarButtonItem> withImage(std::shared_ptr<Image> image, BarButtonItemStyle style,
                                                    Action action);
    static std::shared_ptr<BarButtonItem> withTitle(const std::string& title, BarButtonItemStyle style,
                                                    Action action);

    const std::string& title() const { return title_; }
    const std::shared_ptr<Image>& image() const { return image_; }
    BarButtonItemStyle style() const { return style_; }
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> color) { tint_ = std::move(color); }
    void perform() {
        if (action_) {
            action_(*this);
        }
    }

  private:
    std::string title_;
    std::shared_ptr<Image> image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    Action action_;
    std::optional<Color> tint_;
};

// What the navigation bar shows while its controller is on top: a title
// (the controller's when not set) and a left and a right button.
class NavigationItem {
  public:
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);

    // Counts changes, so a bar knows when to rebuild.
    unsigned version() const { return version_; }
    // Called after every change (the bar that shows the item asks for layout).
    void setOnChange(std::function<void()> onChange) { on_change_ = std::move(onChange); }
    void changed();

  private:
    std::optional<std::string> title_;
    std::shared_ptr<BarButtonItem> left_;
    std::shared_ptr<BarButtonItem> right_;
    unsigned version_ = 0;
    std::function<void()> on_change_;
};

}  // namespace uikit
