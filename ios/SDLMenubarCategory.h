#pragma once

// The menu bar's part of the controller of SDL's window: while a run's
// window is shown, a view of the mirrored display (its touches become the
// window's finger events) in a key window of its own; one second after it
// loads, a 60-point strip along its bottom that opens the menu bar on a long
// press, and the one-time guide that teaches it (or, when the bar is to stay
// shown, the bar itself).

#include <memory>

#include "UIKit/GestureRecognizer.h"
#include "UIKit/SDLWindowProxy.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

class SDLMirrorViewController : public uikit::ViewController {
  public:
    static constexpr const char* kGuideDidShowKey = "VistleMenubarGuideDidShow";
    // The guide's view tag.
    static long guideViewTag();

    explicit SDLMirrorViewController(std::weak_ptr<uikit::SDLProxyViewController> proxy)
        : proxy_(std::move(proxy)) {}

    void loadView() override;
    void viewDidLoad() override;

    void addMenubarTriggerView();
    void showMenubarGuide();
    void hideGuideView();
    void onLongPress(uikit::GestureRecognizer& recognizer);
    void showMenubarView();

  private:
    std::weak_ptr<uikit::SDLProxyViewController> proxy_;
};

// Adds the menu bar to the controllers of SDL's windows (once per process).
void install_sdl_menubar_category(void);
