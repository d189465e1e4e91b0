#pragma once

#include <memory>

#include "Foundation/RunLoop.h"
#include "UIKit/Label.h"
#include "UIKit/View.h"

namespace uikit {

// The spinning activity wheel (37 by 37 points): eight spokes, the darkest
// one a step further round at each turn. What turns it is the live display
// (LiveDisplay.h), while it is shown there; a drawing without a display
// shows it at rest.
class ActivityIndicatorView : public View {
  public:
    static constexpr int kSpokes = 8;

    Size intrinsicContentSize() const override { return {37, 37}; }
    // Which spoke leads, 0 to kSpokes - 1.
    int step() const { return step_; }
    void turn() { step_ = (step_ + 1) % kSpokes; }

  private:
    int step_ = 0;
};

enum class ProgressHUDMode : int { Indeterminate = 0, Determinate = 1, Text = 5 };

// The progress overlay: covers the view it is shown on (taking its touches)
// with a rounded box in the middle holding a spinner (or not, text-only) and
// a label. Hiding marks it finished at once (finding it no longer finds it)
// and removes it once the fade is over.
class ProgressHUD : public View {
  public:
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(View* view, bool animated);
    // The overlay shown on `view` that is not hiding, or null.
    static std::shared_ptr<ProgressHUD> HUDForView(View* view);

    ProgressHUD();
    ~ProgressHUD() override;

    ProgressHUDMode mode() const { return mode_; }
    void setMode(ProgressHUDMode mode);
    Size minSize() const { return min_size_; }
    void setMinSize(Size size);
    const std::shared_ptr<Label>& label() const { return label_; }
    View* bezel() const { return bezel_.get(); }
    bool isFinished() const { return finished_; }

    void hideAnimated(bool animated);
    // Hides after `delay` seconds on the main run loop's clock.
    void hideAnimated(bool animated, double delay);

    void layoutSubviews() override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  protected:
    void didMoveToWindow() override;

  private:
    void assemble();

    ProgressHUDMode mode_ = ProgressHUDMode::Indeterminate;
    Size min_size_;
    std::shared_ptr<View> bezel_;
    std::shared_ptr<ActivityIndicatorView> indicator_;
    std::shared_ptr<Label> label_;
    bool assembled_ = false;
    bool finished_ = false;
    foundation::RunLoop::TimerId hide_timer_ = 0;
};

}  // namespace uikit
