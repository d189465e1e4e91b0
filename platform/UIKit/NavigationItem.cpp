/*
 * Builds bar button items and holds a navigation item's title and buttons. Every setter goes
 * through changed(), which bumps the version and runs the change callback, so a bar that shows the
 * item can tell that what it shows is out of date.
 */
#include "UIKit/NavigationItem.h"

namespace uikit {

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(std::shared_ptr<Image> image, BarButtonItemStyle style,
                                                        Action action) {
    // An image item keeps an empty title, and a title item keeps a null image.
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonItemStyle style,
                                                        Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = title;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

void NavigationItem::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    left_ = std::move(item);
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_ = std::move(item);
    changed();
}

// Runs even when the new value equals the old one, so each set call counts as a change.
void NavigationItem::changed() {
    ++version_;
    if (on_change_) {
        on_change_();
    }
}

}  // namespace uikit
