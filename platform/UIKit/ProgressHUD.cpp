/*
 * Builds and lays out the progress overlay. showHUDAddedTo makes one and lays it over a view, and
 * HUDForView finds one that is not hiding. Hiding marks it finished, then fades and removes it,
 * either at once or after a delay on the main run loop. Subviews are attached by assemble() on
 * show, on a window move or on layout, whichever comes first.
 */
#include "UIKit/ProgressHUD.h"

#include <algorithm>
#include <cstdio>

namespace uikit {

namespace {

// Padding inside the box around its content. The label may also use at most the overlay's width
// less 4 * kMargin.
constexpr double kMargin = 20;
constexpr double kFadeDuration = 0.3;

}  // namespace

std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(View* view, bool animated) {
    (void)animated;
    auto hud = std::make_shared<ProgressHUD>();
    hud->assemble();
    // A null view gives an overlay that is not attached anywhere.
    if (view) {
        hud->setFrame(view->bounds());
        view->addSubview(hud);
    }
    return hud;
}

std::shared_ptr<ProgressHUD> ProgressHUD::HUDForView(View* view) {
    if (!view) {
        return nullptr;
    }
    const auto& subviews = view->subviews();
    // Looks at the newest subview first and skips overlays that are already hiding.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(*it); hud && !hud->finished_) {
            return hud;
        }
    }
    return nullptr;
}

ProgressHUD::ProgressHUD()
    : bezel_(std::make_shared<View>()),
      indicator_(std::make_shared<ActivityIndicatorView>()),
      label_(std::make_shared<Label>()) {
    // Opaque, and light or dark with the interface style: a see-through box
    // lets the text behind it show through its own text.
    bezel_->setBackgroundColor(Color::dynamic(Color::withWhite(0.9, 1), Color::withWhite(0.2, 1)));
    bezel_->layer().setCornerRadius(5);
    label_->setFont(Font::boldSystemFont(16));
    label_->setTextColor(Color::dynamic(Color::withWhite(0, 0.8), Color::withWhite(1, 0.9)));
    label_->setTextAlignment(TextAlignment::Center);
}

ProgressHUD::~ProgressHUD() {
    // Drops a delayed hide that is still pending on the main run loop.
    if (hide_timer_) {
        foundation::RunLoop::main().cancel(hide_timer_);
    }
}

void ProgressHUD::assemble() {
    // Subviews join once the overlay is shared (never in the constructor).
    if (assembled_) {
        return;
    }
    assembled_ = true;
    addSubview(bezel_);
    bezel_->addSubview(indicator_);
    bezel_->addSubview(label_);
}

void ProgressHUD::didMoveToWindow() {
    assemble();
}

void ProgressHUD::setMode(ProgressHUDMode mode) {
    mode_ = mode;
    setNeedsLayout();
}

void ProgressHUD::setMinSize(Size size) {
    min_size_ = size;
    setNeedsLayout();
}

void ProgressHUD::hideAnimated(bool animated) {
    if (finished_) {
        return;
    }
    // Set before the fade, so HUDForView stops returning it at once and a second call does
    // nothing.
    finished_ = true;
    std::weak_ptr<View> weak = sharedView();
    // The completion holds only a weak pointer, so an overlay freed during the fade is neither
    // kept alive nor touched.
    View::animate(animated ? kFadeDuration : 0, 0, [this] { setAlpha(0); }, [weak](bool) {
        if (auto self = weak.lock()) {
            self->removeFromSuperview();
        }
    });
    if (!animated) {
        removeFromSuperview();
    }
}

void ProgressHUD::hideAnimated(bool animated, double delay) {
    // A new delay replaces any earlier one instead of adding a second hide.
    if (hide_timer_) {
        foundation::RunLoop::main().cancel(hide_timer_);
    }
    std::weak_ptr<View> weak = sharedView();
    hide_timer_ = foundation::RunLoop::main().postAfter(delay, [weak, animated] {
        if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock())) {
            // Cleared first, so the destructor does not try to cancel a timer that has already
            // fired.
            self->hide_timer_ = 0;
            self->hideAnimated(animated);
        }
    });
}

void ProgressHUD::layoutSubviews() {
    assemble();
    if (superview()) {
        Rect area = superview()->bounds();
        if (frame() != area) {
            setFrame(area);
        }
    }
    bool spinner = mode_ == ProgressHUDMode::Indeterminate;
    indicator_->setHidden(!spinner);
    double max_width = std::max(0.0, bounds().width() - 4 * kMargin);
    Size text{std::min(max_width, label_->intrinsicContentSize().width), 0};
    text.height = label_->text().empty() ? 0 : label_->heightForWidth(text.width);
    // For example, take a 320-point-wide overlay with a 100 by 20 label, a zero min size and the
    // spinner. The content is 100 by 37 + 8 + 20 = 65, and the box is 140 by 105. The spinner goes
    // at (51.5, 20) and the label at (20, 65).
    double content_width = std::max(spinner ? 37.0 : 0.0, text.width);
    double content_height = (spinner ? 37.0 : 0.0) + (spinner && text.height > 0 ? 8 : 0) + text.height;
    Size box{std::max(min_size_.width, content_width + 2 * kMargin),
             std::max(min_size_.height, content_height + 2 * kMargin)};
    bezel_->setFrame(Rect((bounds().width() - box.width) / 2 + bounds().minX(),
                          (bounds().height() - box.height) / 2 + bounds().minY(), box.width, box.height));
    double y = (box.height - content_height) / 2;
    if (spinner) {
        indicator_->setFrame(Rect((box.width - 37) / 2, y, 37, 37));
        y += 37 + (text.height > 0 ? 8 : 0);
    }
    label_->setFrame(Rect((box.width - text.width) / 2, y, text.width, text.height));
    View::layoutSubviews();
}

void ProgressHUD::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    parts.push_back(mode_ == ProgressHUDMode::Text ? "mode=text" : "mode=indeterminate");
    if (finished_) {
        parts.push_back("hiding");
    }
    View::describe(parts, style);
}

}  // namespace uikit
