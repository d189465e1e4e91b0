#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Foundation/URL.h"
#include "UIKit/Application.h"

namespace uikit {
class Window;
}

// The app's part of the application delegate: it keeps the app running a
// while in the background, routes URLs opened in the app (mode switches to
// the shell, connect URLs to the client controller) and switches the mode.
class AppDelegate : public uikit::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
  public:
    // The process's delegate, made the application's delegate (with the
    // app's URL scheme) on first use.
    static std::shared_ptr<AppDelegate> install();

    void didEnterBackground(uikit::Application& app) override;
    bool openURL(uikit::Application& app, const foundation::URL& url) override;

    void switchVistleMode(const foundation::URL& url);
    void saveVistleMode(const std::string& mode);

  private:
    // Replaced at each entry into the background; begins a task whose
    // expiration begins the next one while the app has been in the
    // background for less than two minutes.
    std::function<void()> renewal_;
};

// Puts the root screen of the stored mode, inside a new navigation
// controller, in the window (replacing the whole screen stack).
void ios_set_root_view_controller(uikit::Window& window);

// The app's main window (created on first use, then the same one) with the
// stored mode's screen, made key and visible.
std::shared_ptr<uikit::Window> showMainWindow();
// The main window once showMainWindow made it; null before.
std::shared_ptr<uikit::Window> mainWindow();
