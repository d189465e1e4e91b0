#pragma once

// The menu bar shown over the mirrored display: a translucent bar with Back,
// Home, Switch, Keyboard and Stop above a clear background that passes
// touches through to the display and closes the bar on a tap.

#include <memory>

#include "UIKit/View.h"
#include "UIKit/ViewController.h"

// Passes the touches that start on itself to the mirrored display's view.
class MenubarBackgroundView : public uikit::View {
  public:
    std::weak_ptr<uikit::View> targetSDLView;

    void touchesBegan(const uikit::TouchSet& touches, const uikit::Event& event) override;
    void touchesMoved(const uikit::TouchSet& touches, const uikit::Event& event) override;
    void touchesEnded(const uikit::TouchSet& touches, const uikit::Event& event) override;
    void touchesCancelled(const uikit::TouchSet& touches, const uikit::Event& event) override;

  private:
    // The target, when every touch of the set is on this view.
    std::shared_ptr<uikit::View> targetFor(const uikit::TouchSet& touches) const;
};

class MenubarViewController : public uikit::ViewController {
  public:
    using uikit::ViewController::dismiss;

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

    void setupViews();
    // A tap on the background: stops text input and closes the bar, unless
    // the bar is to stay shown.
    void dismiss(uikit::View& sender);
    void doNothing();
    void clickAnimated(uikit::View& sender);
    void sendBackButton(uikit::View& sender);
    void sendHomeButton(uikit::View& sender);
    void sendSwitchAppButton(uikit::View& sender);
    void showKeyboard(uikit::View& sender);
    void sendDisconnectButton(uikit::View& sender);
};
