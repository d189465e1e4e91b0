// The app shell: the root screen of the stored mode, URLs opened in the app,
// the mode switch with its alert, and background time.
#include "AppDelegate.h"

#include <stdlib.h>
#include <string.h>

#include <any>

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>

#include "AdbViewController.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "SettingsStore.h"
#include "UIKit/AlertController.h"
#include "UIKit/Driver.h"
#include "UIKit/Renderer.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"
#include "VNCViewController.h"
#include "VNCWebServer.h"
#include "VistleClient.h"
#include "WebKit/WebView.h"
#include "programs.h"
#include "support/temp_dir.h"

using namespace uikit;

namespace {

// Each test gets a fresh data folder, a manual clock on the main run loop, and an adb command line
// that always answers with empty output and status 0. The app delegate is installed last, once
// those are in place.
class AppDelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VISTLE_DATA_DIR", data_.path().c_str(), 1);
        webkit::WebView::setDefaultBrowserMode(webkit::BrowserMode::None);
        clock_ = std::make_shared<foundation::ManualClock>();
        foundation::RunLoop::main().setClock(clock_);
        // The ADB-mode screen starts the adb server: a stand-in answers.
        VistleClient::sharedClient().setAdbCommandLine([](int, const char* const*, char** output) {
            *output = strdup("");
            return 0;
        });
        delegate_ = AppDelegate::install();
    }

    // The app's launch: its main window with the stored mode's screen.
    void launch() {
        // showMainWindow gives the process's one main window; a later call returns the same window
        // (see NothingStoredGivesVNCMode).
        window_ = showMainWindow();
        driver_.layout();
        // A VNC screen serves over HTTP from its own queue. Waiting for that queue settles the web
        // server's port before tests check it with acceptsConnections.
        settleServer();
    }

    void settleServer() {
        driver_.settle();
        // Only a VNC screen has that queue; any other top screen just settles.
        if (auto* vnc = dynamic_cast<VNCViewController*>(top())) vnc->httpQueue().waitUntilAllDone();
    }

    uikit::ViewController* top() const {
        // A root that is not a navigation controller, or a null root, makes top() return nullptr.
        auto* navigation = dynamic_cast<NavigationController*>(window_->rootViewController());
        return navigation ? navigation->topViewController() : nullptr;
    }
    bool showsVNC() const { return dynamic_cast<VNCViewController*>(top()) != nullptr; }
    // The leading :: picks the global ViewController, not uikit::ViewController, which the using
    // directive also brings into scope.
    bool showsADB() const { return dynamic_cast<::ViewController*>(top()) != nullptr; }

    void open(const char* text) {
        std::optional<foundation::URL> url = foundation::URL::parse(text);
        ASSERT_TRUE(url) << text;
        // Every URL these tests open must be accepted, even one that is refused later.
        EXPECT_TRUE(Application::shared().deliverURL(*url)) << "every URL is taken: " << text;
        driver_.settle();
    }
    void answer(const std::string& action) {
        std::string error;
        // The alert action is chosen by its title; settling afterwards also waits for a new VNC
        // screen's server.
        ASSERT_TRUE(driver_.answer(action, &error)) << action << ": " << error;
        settleServer();
    }

    TempDir data_;
    std::shared_ptr<foundation::ManualClock> clock_;
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<Window> window_;
    Driver driver_;
};

TEST_F(AppDelegateTest, TheFirstLaunchIsInVNCModeAndSoIsAnyUnknownStoredMode) {
    // Each launch reuses the one main window. "ADB" still gives VNC mode because only the
    // lowercase "adb" (stored by the switch below) selects ADB mode.
    for (const char* stored : {"", "vnc", "switch", "ADB"}) {
        SettingsStore::save(SettingsValue(std::string(stored)), "mode");
        launch();
        EXPECT_TRUE(showsVNC()) << '"' << stored << '"';
    }
}

TEST_F(AppDelegateTest, NothingStoredGivesVNCMode) {
    launch();
    EXPECT_TRUE(showsVNC());
    EXPECT_TRUE(window_->isKeyWindow());
    // A second call returns the same window rather than making another.
    EXPECT_EQ(window_, showMainWindow()) << "one main window for the process";
}

TEST_F(AppDelegateTest, SwitchingToADBModeAsksThenReplacesTheStackAndLasts) {
    launch();
    ASSERT_TRUE(showsVNC());
    ASSERT_TRUE(acceptsConnections(kVNCHTTPPort));

    // Stderr is captured around the open to check the two lines logged for the URL.
    testing::internal::CaptureStderr();
    open("vistle2://adb");
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, logged.find("> Received URL: vistle2://adb")) << logged;
    EXPECT_NE(std::string::npos, logged.find("-> Vistle switched to adb mode")) << logged;
    EXPECT_EQ("Vistle | Vistle is Switching to ADB Mode! | [OK]", driver_.alertText());
    // The mode is saved while the alert is still up, before OK is answered.
    EXPECT_EQ(SettingsValue(std::string("adb")), SettingsStore::load("mode")) << "stored before OK";
    EXPECT_TRUE(showsVNC()) << "the screen stays until OK";

    answer("OK");
    EXPECT_TRUE(showsADB());
    // Replacing the VNC screen closes its HTTP port.
    EXPECT_FALSE(acceptsConnections(kVNCHTTPPort)) << "the VNC screen went with its server";

    // The next launch: a new main window on the same settings.
    window_->setRootViewController(nullptr);
    // After the root is cleared, a launch builds a new stack from the stored "adb" mode.
    launch();
    EXPECT_TRUE(showsADB());

    // And back: the new VNC screen binds the port again.
    open("vistle2://vnc");
    // Switching back shows the matching alert; after OK the new VNC screen's port opens again.
    EXPECT_EQ("Vistle | Vistle is Switching to VNC Mode! | [OK]", driver_.alertText());
    answer("OK");
    EXPECT_TRUE(showsVNC());
    EXPECT_TRUE(acceptsConnections(kVNCHTTPPort));
}

TEST_F(AppDelegateTest, TheLastModeItemOfASwitchURLWins) {
    launch();
    // With two mode items in the query, the later one, adb, decides.
    open("vistle2://switch?mode=vnc&mode=adb");
    EXPECT_EQ("Vistle | Vistle is Switching to ADB Mode! | [OK]", driver_.alertText());
    EXPECT_EQ(SettingsValue(std::string("adb")), SettingsStore::load("mode"));
    answer("OK");
    EXPECT_TRUE(showsADB());
}

TEST_F(AppDelegateTest, ASwitchToAModeTheAppHasNotIsRefused) {
    launch();
    // A switch with no mode item, an unknown mode, or a mode item without a value raises no alert
    // and stores nothing.
    for (const char* url : {"vistle2://switch", "vistle2://switch?mode=tv", "vistle2://switch?mode"}) {
        open(url);
        EXPECT_EQ("", driver_.alertText()) << url;
        // No mode was ever stored in this fresh data folder, so load must still find none.
        EXPECT_EQ(std::nullopt, SettingsStore::load("mode")) << url;
    }
    EXPECT_TRUE(showsVNC());
}

TEST_F(AppDelegateTest, OtherURLsGoToTheControllerAsConnectRequests) {
    launch();
    std::vector<std::string> posted;
    // The observer records each posted URL from userInfo["URL"]. A failed ASSERT inside the lambda
    // returns only from the lambda.
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
            VistleConnectWithSchemeNotification, nullptr, [&](const foundation::Notification& notification) {
                auto found = notification.userInfo.find("URL");
                ASSERT_NE(found, notification.userInfo.end());
                posted.push_back(std::any_cast<foundation::URL>(found->second).absoluteString());
            });
    open("vistle2://192.168.1.20:5555?max-size=1024&turn-screen-off=true");
    open("vistle2://adb.example.org");
    // The observer is removed before the check because its lambda holds posted by reference.
    foundation::NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ((std::vector<std::string>{"vistle2://192.168.1.20:5555?max-size=1024&turn-screen-off=true",
                                        "vistle2://adb.example.org"}),
              posted);
    // A connect request goes out as a notification, not as an alert.
    EXPECT_EQ("", driver_.alertText());
}

TEST_F(AppDelegateTest, TheScreensOwnModePromptsReachTheShell) {
    launch();
    // VNC mode's form asks about ADB mode for an ADB-looking port.
    std::string error;
    // Port 5555 in the vnc-port field makes the VNC form ask about ADB mode when Connect is
    // tapped; yes leads to the shell's own switch alert.
    ASSERT_TRUE(driver_.type(driver_.findByOptionKey("vnc-port"), "5555", &error)) << error;
    ASSERT_TRUE(driver_.tap("Connect", &error)) << error;
    driver_.settle();
    answer("Yes, Switch ADB Mode");
    EXPECT_EQ("Vistle | Vistle is Switching to ADB Mode! | [OK]", driver_.alertText());
    answer("OK");
    EXPECT_TRUE(showsADB());
}

// The window drawn at one pixel per point over white: the caller frees it.
SDL_Surface* drawWindow(Window& window) {
    // The window's size in points is rounded to whole pixels, since drawing is at scale 1.
    int w = static_cast<int>(std::lround(window.bounds().width()));
    int h = static_cast<int>(std::lround(window.bounds().height()));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    std::string error;
    // The background is opaque white. On failure the surface is still returned (or null if it was
    // never made), and the caller checks for null.
    EXPECT_TRUE(surface && renderViewTree(window, RenderTarget{surface, 1, {}, RGBA{1, 1, 1, 1}}, &error)) << error;
    return surface;
}

int redAt(SDL_Surface* surface, double x, double y) {
    int px = static_cast<int>(std::floor(x));
    int py = static_cast<int>(std::floor(y));
    // In SDL_PIXELFORMAT_RGBA32 the bytes in memory run R, G, B, A, so offset 4 * px within the
    // row is the pixel's red byte.
    return static_cast<const Uint8*>(surface->pixels)[py * surface->pitch + 4 * px];
}

// The rows of `area` that hold dark ink.
int inkRows(SDL_Surface* surface, const Rect& area) {
    int rows = 0;
    // Rows run from floor(minY) up to but not including ceil(maxY): an area from y 10.5 to 20.2
    // covers rows 10 to 20, which is 11 rows.
    for (int y = static_cast<int>(std::floor(area.minY())); y < static_cast<int>(std::ceil(area.maxY())); ++y) {
        bool any = false;
        for (int x = static_cast<int>(std::floor(area.minX())); x < static_cast<int>(std::ceil(area.maxX())); ++x) {
            // Only the red channel is read; below 160 counts as dark ink on the light box.
            any = any || redAt(surface, x, y) < 160;
        }
        rows += any;
    }
    return rows;
}

// From VNC mode's fixed light screen, the switch alert is light too, on a
// dark window, and its message keeps the descender of its "g".
TEST_F(AppDelegateTest, TheSwitchAlertOverTheVNCScreenIsLightAndShowsItsWholeMessage) {
    launch();
    // The window is forced dark, yet the alert over the VNC screen must still be drawn light.
    window_->setOverrideUserInterfaceStyle(UserInterfaceStyle::Dark);
    open("vistle2://adb");
    ASSERT_EQ("Vistle | Vistle is Switching to ADB Mode! | [OK]", driver_.alertText());
    driver_.layout();
    EXPECT_EQ(driver_.alert()->view()->effectiveStyle(), UserInterfaceStyle::Light);

    std::shared_ptr<View> message = driver_.find("Vistle is Switching to ADB Mode!");
    ASSERT_NE(nullptr, message);
    // The alert view's first subview is taken as its box.
    std::shared_ptr<View> box = driver_.alert()->view()->subviews().at(0);
    Rect box_frame = box->convertRect(box->bounds(), nullptr);
    Rect fit = message->frame();
    Rect shown = message->convertRect(message->bounds(), nullptr);
    // Below the message: its descenders and the gap above the button.
    Rect area(shown.minX(), shown.minY() - 2, shown.width(), shown.height() + 8);

    SDL_Surface* surface = drawWindow(*window_);
    ASSERT_NE(nullptr, surface);
    // A point 6 pixels inside the box's top-left corner must be light.
    EXPECT_GT(redAt(surface, box_frame.minX() + 6, box_frame.minY() + 6), 200) << "a light box";
    int rows = inkRows(surface, area);
    SDL_FreeSurface(surface);

    // The same line with room to spare below and above.
    message->setFrame(Rect(fit.minX(), fit.minY() - 20, fit.width(), fit.height() + 40));
    surface = drawWindow(*window_);
    ASSERT_NE(nullptr, surface);
    int whole = inkRows(surface, area);
    SDL_FreeSurface(surface);
    // The fitted frame is put back before OK is answered.
    message->setFrame(fit);
    // More than 10 ink rows rules out a blank message, which would make the equal counts below
    // trivially true.
    EXPECT_GT(whole, 10);
    // Equal counts mean the fitted frame clipped no row of ink, including the descender.
    EXPECT_EQ(rows, whole) << "ink rows of the message in its " << fit.height() << "-point frame";
    answer("OK");
}

TEST_F(AppDelegateTest, BackgroundTimeIsRenewedForTwoMinutesOnly) {
    launch();
    Application& app = Application::shared();
    // Each background task expires after 30 seconds of the manual clock.
    app.setBackgroundTaskExpiry(30);
    app.enterBackground();
    EXPECT_EQ(1u, app.backgroundTaskCount());
    // The first three expiries, at 30, 60 and 90 seconds, are renewed, so one task stays open.
    for (int i = 0; i < 3; ++i) {
        driver_.advance(30);  // expires at 30, 60, 90 s: renewed
        EXPECT_EQ(1u, app.backgroundTaskCount()) << "after " << 30 * (i + 1) << " s";
    }
    // The expiry at 120 seconds is not renewed, which caps background time at two minutes.
    driver_.advance(30);  // expires at 120 s: not renewed
    EXPECT_EQ(0u, app.backgroundTaskCount());

    // A new entry into the background starts the count again.
    app.enterForeground();
    // Time spent in the foreground does not count toward the next background stay.
    driver_.advance(500);
    app.enterBackground();
    // After 90 seconds into the new stay a task is still open, so the two-minute count started
    // again at this entry.
    driver_.advance(90);
    EXPECT_EQ(1u, app.backgroundTaskCount());
    driver_.advance(30);
    EXPECT_EQ(0u, app.backgroundTaskCount());
}

}  // namespace
