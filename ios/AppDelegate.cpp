#include "AppDelegate.h"

#include <algorithm>
#include <cctype>

#include "AdbViewController.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "ModeSwitch.h"
#include "ScreenCommon.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "UIKit/AlertController.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"
#include "VNCViewController.h"
#include "VistleClient.h"

using namespace uikit;
using foundation::Log;

namespace {

// The app keeps running in the background, task after task, for this long.
constexpr double kBackgroundSeconds = 120;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::install() {
    static std::shared_ptr<AppDelegate> delegate = [] {
        auto made = std::make_shared<AppDelegate>();
        Application::shared().setDelegate(made);
        Application::shared().setURLSchemes({"vistle2"});
        return made;
    }();
    return delegate;
}

void AppDelegate::didEnterBackground(Application& app) {
    // Measured on the run loop's clock, which never jumps.
    const double entered = foundation::RunLoop::main().clock()->now();
    const std::string name = foundation::Bundle::main().identifier() + ".task";
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    renewal_ = [weak, &app, entered, name] {
        auto task = std::make_shared<BackgroundTaskIdentifier>(kInvalidBackgroundTask);
        *task = app.beginBackgroundTask(name, [weak, &app, entered, task] {
            app.endBackgroundTask(*task);
            auto self = weak.lock();
            if (!self) return;
            if (foundation::RunLoop::main().clock()->now() - entered < kBackgroundSeconds) {
                // A copy: the renewal may be replaced while it runs.
                std::function<void()> renew = self->renewal_;
                if (renew) renew();
            }
        });
    };
    renewal_();
}

bool AppDelegate::openURL(Application&, const foundation::URL& url) {
    Log("> Received URL: %s", url.absoluteString().c_str());
    if (isModeSwitchURL(url)) {
        switchVistleMode(url);
    } else {
        foundation::UserInfo info;
        info["URL"] = url;
        foundation::NotificationCenter::defaultCenter().post(VistleConnectWithSchemeNotification, nullptr,
                                                             std::move(info));
    }
    return true;
}

void AppDelegate::switchVistleMode(const foundation::URL& url) {
    saveVistleMode(requestedMode(url));
}

void AppDelegate::saveVistleMode(const std::string& mode) {
    // Any other text would leave the app without a screen at every launch.
    if (!isKnownMode(mode)) {
        Log("-> Vistle has no \"%s\" mode; staying in the current one", mode.c_str());
        return;
    }
    SettingsStore::save(SettingsValue(mode), SettingsKey::Mode);
    Log("-> Vistle switched to %s mode", mode.c_str());

    // The main window's: during a mirroring run the key window is the
    // mirror's, whose screen and bar must stay as they are.
    Window* window = mainWindow() ? mainWindow().get() : Application::shared().keyWindow();
    if (!window) return;
    std::shared_ptr<Window> shared_window = std::static_pointer_cast<Window>(window->sharedView());
    auto alert = AlertController::create("Vistle",
                                         foundation::Bundle::main().displayName() + " is Switching to " +
                                                 upper(mode) + " Mode!",
                                         AlertControllerStyle::Alert);
    std::weak_ptr<Window> weak_window = shared_window;
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [weak_window](AlertAction&) {
        if (auto target = weak_window.lock()) ios_set_root_view_controller(*target);
    }));
    uikit::ViewController* root = window->rootViewController();
    if (!root) return;
    // Drawn in the colours of the screen it shows over: VNC mode's are fixed
    // light ones, whatever style the window has.
    alert->view()->setOverrideUserInterfaceStyle(root->view()->overrideUserInterfaceStyle());
    root->present(alert, true);
}

void ios_set_root_view_controller(Window& window) {
    std::shared_ptr<uikit::ViewController> screen;
    if (rootModeFor(SettingsStore::load(SettingsKey::Mode)) == AppMode::ADB) {
        screen = std::make_shared<::ViewController>();
    } else {
        screen = std::make_shared<VNCViewController>();
    }
    // The old stack goes first: a VNC screen's server must let go of its
    // port before the next one binds it.
    window.setRootViewController(nullptr);
    window.setRootViewController(std::make_shared<NavigationController>(screen));
}

namespace {

std::shared_ptr<Window>& mainWindowSlot() {
    static std::shared_ptr<Window> main_window;
    return main_window;
}

}  // namespace

std::shared_ptr<Window> mainWindow() {
    return mainWindowSlot();
}

std::shared_ptr<Window> showMainWindow() {
    std::shared_ptr<Window>& main_window = mainWindowSlot();
    if (!main_window) main_window = Window::create();
    ios_set_root_view_controller(*main_window);
    main_window->makeKeyAndVisible();
    return main_window;
}
