#include "AppShell.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <thread>

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "Foundation/URL.h"
#include "UIKit/Application.h"
#include "UIKit/LiveDisplay.h"
#include "URLReceiver.h"
#include "VistleClient.h"
#include "XDisplayLoss.h"
#include "client_hooks.h"
#include "display_hook.h"
#include "event_wait.h"
#include "SDLMenubarCategory.h"
#include "sdl_view_controller_category.h"

using foundation::Log;

const char UIApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";

namespace {

std::atomic<bool> has_key_window{false};
bool quit_requested = false;  // main thread only

// How often the shell's run loop looks at the quit flag when no stop woke it.
constexpr double kShellRunSeconds = 1.0;

sigset_t quitSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Turns SIGINT and SIGTERM into a quit on the main thread: the signals are
// blocked everywhere and taken here, so no handler runs inside other code.
void startQuitSignalThread() {
    std::thread([] {
        sigset_t signals = quitSignals();
        int signal_number = 0;
        if (sigwait(&signals, &signal_number) == 0) {
            foundation::performOnMain([] { appRequestQuit(); });
        }
    }).detach();
}

// VISTLE_SNAPSHOT_PATH asks for the last mirrored picture as a PPM image
// when the app quits.
void writeRequestedSnapshot() {
    const char* path = getenv("VISTLE_SNAPSHOT_PATH");
    if (!path || !*path) {
        return;
    }
    std::string error;
    if (display_layer_write_snapshot(path, &error)) {
        Log("Snapshot written to %s", path);
    } else {
        Log("No snapshot written: %s", error.c_str());
    }
}

}  // namespace

namespace {
std::function<void()> root_screen_installer;  // main thread only
}  // namespace

void appSetRootScreenInstaller(std::function<void()> install) {
    root_screen_installer = std::move(install);
}

void appInstallRootScreen() {
    if (root_screen_installer) root_screen_installer();
}

bool appHasKeyWindow() {
    return has_key_window.load();
}

void appSetHasKeyWindow(bool hasKeyWindow) {
    has_key_window.store(hasKeyWindow);
}

void appOpenURL(const std::string& text) {
    std::optional<foundation::URL> url = foundation::URL::parse(text);
    // As the system does: the application's delegate gets the URL.
    if (url && uikit::Application::shared().delegate()) {
        uikit::Application::shared().deliverURL(*url);
        return;
    }
    foundation::UserInfo userInfo;
    if (url) {
        userInfo["URL"] = *url;
    }
    foundation::NotificationCenter::defaultCenter().post(VistleConnectWithSchemeNotification, nullptr,
                                                         std::move(userInfo));
}

void appRequestQuit() {
    quit_requested = true;
    VistleClient& client = VistleClient::sharedClient();
    if (client.isRunActive()) {
        client.stopVistle();
    }
    foundation::RunLoop::main().stop();
}

int runApplicationShell(int argc, char** argv, const std::optional<std::string>& launchURL) {
    sigset_t signals = quitSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    startQuitSignalThread();
    endAppWhenXDisplayIsLost();

    // The mirroring client finds the device-side server file by its name in
    // the working folder.
    const std::string& resources = foundation::Bundle::main().resourcePath();
    if (chdir(resources.c_str()) != 0) {
        Log("Could not enter the resource folder %s", resources.c_str());
    }

    // Work posted to the main queue must also reach a main thread that waits
    // for SDL events during a mirroring run.
    foundation::RunLoop::main().setExternalWakeHandler([] {
        vl_event_pump_wake();
        uikit::LiveDisplay::wake();
    });

    // Decoded frames are shown through the app's display layer over SDL's
    // window; its proxy must watch SDL's windows from before the first run.
    if (SDL_Init(SDL_INIT_EVENTS) == 0) {
        install_sdl_view_controller_category();
        install_sdl_menubar_category();
        set_hardware_decoding_enabled(true);
    } else {
        Log("Could not initialize SDL events: %s", SDL_GetError());
    }
    // With a display the app's windows are real windows; closing the main
    // one quits the app.
    if (uikit::LiveDisplay::displayAvailable()) {
        std::string live_error;
        if (uikit::LiveDisplay::start(&live_error)) {
            uikit::LiveDisplay::setCloseHandler([] { appRequestQuit(); });
        } else {
            Log("No windows on the display: %s", live_error.c_str());
        }
    }

    vl_event_pump_set_enabled(true);
    SDL_main(argc, argv);
    vl_event_pump_set_enabled(false);

    // URLs handed over by `vistle --send-url` while the app runs.
    URLReceiver receiver;
    std::string error;
    if (!receiver.start(urlSocketPath(), [](const std::string& url) {
            // The app is active already: the URL acts on its own, without a
            // made-up activation (whose resume action would press a key on
            // the device).
            foundation::performOnMain([url] { appOpenURL(url); });
        }, &error)) {
        Log("-> URLs cannot be sent to this app: %s", error.c_str());
    }

    if (launchURL) {
        foundation::performOnMain([url = *launchURL] { appOpenURL(url); });
    }
    foundation::performOnMain([] {
        foundation::NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
    });

    while (!quit_requested) {
        if (uikit::LiveDisplay::isLive()) {
            uikit::LiveDisplay::runMainLoopOnce(kShellRunSeconds);
        } else {
            foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, kShellRunSeconds, false);
        }
    }
    writeRequestedSnapshot();
    return 0;
}
