#pragma once

#include <deque>
#include <memory>

#include "UIKit/View.h"

namespace uikit {

class ViewController;

// The root of a view tree on the screen, hidden until made visible. Its root
// view controller's view fills it; controllers presented over it put their
// views above. The window also runs the layout of its tree: changes ask for
// a pass on the next turn of the main run loop (or at once, layoutIfNeeded),
// which lays out every view top-down, with each controller's will/did
// layout calls around its root view's.
class Window : public View {
  public:
    // A window over the whole screen, known to the application.
    static std::shared_ptr<Window> create();
    Window();
    ~Window() override;

    Window* window() const override { return const_cast<Window*>(this); }

    ViewController* rootViewController() const { return root_.get(); }
    std::shared_ptr<ViewController> sharedRootViewController() const { return root_; }
    // Replaces the root; whatever the old one presented is dismissed.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    bool isVisible() const { return !isHidden(); }
    // Showing or hiding a window runs its controllers' appearance calls.
    void setVisible(bool visible);
    // A window whose pixels go into a real window owned by someone else (a
    // mirroring run's, which draws it over the mirrored screen): the live
    // display makes no window of its own for it.
    bool isExternallyHosted() const { return externally_hosted_; }
    void setExternallyHosted(bool hosted) { externally_hosted_ = hosted; }

    void setNeedsLayoutPass();
    bool isInLayout() const { return in_layout_; }
    // Runs the pending pass now (and again while the pass itself asked for one,
    // a few times at most).
    void layoutIfNeeded();

    // Alerts that came while another one was shown in this window wait here,
    // first come first shown; none is ever dropped.
    void enqueueAlert(std::shared_ptr<ViewController> alert);
    // Shows the next waiting alert over the top-most presented controller,
    // unless an alert is still shown.
    void presentNextQueuedAlert();
    size_t queuedAlertCount() const { return queued_alerts_.size(); }

    void setOverrideUserInterfaceStyle(UserInterfaceStyle style) override;
    Responder* nextResponder() const override;
    void layoutSubviews() override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  private:
    void layoutTree(View& view);

    std::shared_ptr<ViewController> root_;
    std::deque<std::shared_ptr<ViewController>> queued_alerts_;
    bool needs_layout_ = false;
    bool layout_posted_ = false;
    bool in_layout_ = false;
    bool externally_hosted_ = false;
};

}  // namespace uikit
