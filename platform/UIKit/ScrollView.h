#pragma once

#include <memory>

#include "UIKit/Capabilities.h"
#include "UIKit/View.h"

namespace uikit {

class ScrollView;

class ScrollViewDelegate : public virtual Delegate {
  public:
    virtual void scrollViewDidScroll(ScrollView& scrollView) { (void)scrollView; }
};

// A view whose content (its subviews) is larger than its frame; the content
// offset is the origin of its bounds. Clips its content.
class ScrollView : public View, public ContentInsetSettable, public DelegateSettable {
  public:
    ScrollView();

    Size contentSize() const { return content_size_; }
    void setContentSize(Size size) { content_size_ = size; }
    Point contentOffset() const { return bounds().origin; }
    // Any offset is taken as given (as the platform does), animated or not.
    void setContentOffset(Point offset, bool animated = false);
    const EdgeInsets& contentInset() const { return content_inset_; }
    void setContentInset(const EdgeInsets& insets) override { content_inset_ = insets; }
    bool alwaysBounceVertical() const { return always_bounce_vertical_; }
    void setAlwaysBounceVertical(bool bounce) { always_bounce_vertical_ = bounce; }
    bool alwaysBounceHorizontal() const { return always_bounce_horizontal_; }
    void setAlwaysBounceHorizontal(bool bounce) { always_bounce_horizontal_ = bounce; }
    // Scrolls as little as needed to show `rect` (content coordinates),
    // within the content and its insets.
    void scrollRectToVisible(const Rect& rect, bool animated);

    void setDelegateObject(const std::shared_ptr<Delegate>& delegate) override;
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  private:
    Size content_size_;
    EdgeInsets content_inset_;
    bool always_bounce_vertical_ = false;
    bool always_bounce_horizontal_ = false;
    std::weak_ptr<ScrollViewDelegate> delegate_;
};

}  // namespace uikit
