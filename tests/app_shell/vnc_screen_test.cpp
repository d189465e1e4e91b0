// VNC mode's screens, driven as a person would, with the web view only
// recording what it loads. The HTTP server binds its fixed port: every case
// runs in a network namespace of its own.
#include "VNCViewController.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Foundation/RunLoop.h"
#include "SettingsStore.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"
#include "VNCBrowserViewController.h"
#include "VNCPageURL.h"
#include "VNCWebServer.h"
#include "WebKit/WebView.h"
#include "programs.h"
#include "support/temp_dir.h"
#include "support/ui_steps.h"
#include "window_manager.h"
#include "xvfb.h"

using namespace uikit;

namespace {

// Each test gets a fresh data directory through VISTLE_DATA_DIR, so stored settings start empty.
// The web view opens no browser, the main run loop gets a manual clock, the app registers the
// vistle2 scheme, and the form is shown.
class VNCScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VISTLE_DATA_DIR", data_.path().c_str(), 1);
        webkit::WebView::setDefaultBrowserMode(webkit::BrowserMode::None);
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        Application::shared().setURLSchemes({"vistle2"});
        showScreen();
    }

    // Builds the form inside a navigation controller as the window's root and lays it out. It then
    // drains httpQueue, so the server's start attempt has finished before any test checks
    // isRunning or the port.
    void showScreen() {
        screen_ = std::make_shared<VNCViewController>();
        navigation_ = std::make_shared<NavigationController>(screen_);
        window_ = Window::create();
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        driver_.layout();
        screen_->httpQueue().waitUntilAllDone();
    }

    // Drops every strong reference held here, clears the window's root and settles the driver. The
    // weak pointer must then have expired. Callers wrap this in ASSERT_NO_FATAL_FAILURE because a
    // failed ASSERT here only returns from this helper.
    void releaseScreen() {
        std::weak_ptr<VNCViewController> weak = screen_;
        screen_.reset();
        navigation_.reset();
        window_->setRootViewController(nullptr);
        driver_.settle();
        ASSERT_TRUE(weak.expired()) << "nothing keeps the screen alive";
    }

    void type(const std::string& key, const std::string& text) { typeIntoOption(driver_, key, text); }
    void tap(const std::string& target) { tapAndSettle(driver_, target); }
    void answer(const std::string& action) { answerAndSettle(driver_, action); }
    // Null while the form is still on top; otherwise the pushed page screen.
    VNCBrowserViewController* browser() const {
        return dynamic_cast<VNCBrowserViewController*>(navigation_->topViewController());
    }
    std::string loadedURL() const {
        auto* shown = browser();
        if (!shown || !shown->webView || !shown->webView->lastRequest()) return "<none>";
        return shown->webView->lastRequest()->url;
    }

    TempDir data_;
    std::shared_ptr<VNCViewController> screen_;
    std::shared_ptr<NavigationController> navigation_;
    std::shared_ptr<Window> window_;
    Driver driver_;
};

TEST_F(VNCScreenTest, TheFormShowsItsFieldsAndSwitchesWithStoredValues) {
    EXPECT_EQ("Vistle VNC Client", screen_->title());
    for (const char* text : {"VNC Host or ADB Host", "VNC Port or ADB Port", "VNC Password, Optional",
                             "Auto Connect:", "View Only:", "Full Screen:", "Connect"}) {
        EXPECT_NE(driver_.find(text), nullptr) << text;
    }
    auto password = std::dynamic_pointer_cast<TextField>(driver_.findByOptionKey("vnc-password"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->isSecureTextEntry());
    EXPECT_EQ(password->overrideUserInterfaceStyle(), UserInterfaceStyle::Light);
    auto toggle = std::dynamic_pointer_cast<Switch>(driver_.findByOptionKey("vnc-auto-connect"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isOn()) << "off with nothing stored";

    // A second screen shows what the first stored.
    type("vnc-host", "10.0.0.7");
    tap("key:vnc-view-only");
    tap("Connect");
    ASSERT_NO_FATAL_FAILURE(releaseScreen());
    showScreen();
    EXPECT_EQ("10.0.0.7", std::dynamic_pointer_cast<TextField>(driver_.findByOptionKey("vnc-host"))->text());
    EXPECT_TRUE(std::dynamic_pointer_cast<Switch>(driver_.findByOptionKey("vnc-view-only"))->isOn());
}

// VNC mode keeps its fixed light colours in a window of the dark style
// (which the ADB screens give every window when dark is stored): its bar,
// its screens and its alerts.
TEST_F(VNCScreenTest, ConnectNeedsHostAndPortAndStoresWhatWasTyped) {
    // The window is forced dark, yet the bar, the view and later the alert all report light.
    window_->setOverrideUserInterfaceStyle(UserInterfaceStyle::Dark);
    EXPECT_EQ(navigation_->navigationBar().effectiveStyle(), UserInterfaceStyle::Light);
    EXPECT_EQ(navigation_->view()->effectiveStyle(), UserInterfaceStyle::Light);
    tap("Connect");
    EXPECT_EQ("Vistle | VNC Host is Required | [OK]", driver_.alertText());
    ASSERT_NE(driver_.alert(), nullptr);
    EXPECT_EQ(driver_.alert()->view()->effectiveStyle(), UserInterfaceStyle::Light);
    answer("OK");
    type("vnc-host", "192.168.0.9");
    tap("Connect");
    EXPECT_EQ("Vistle | VNC Port is Required | [OK]", driver_.alertText());
    answer("OK");
    // The store holds the typed host, the port as an empty string rather than nothing, and auto
    // connect as false. The form is stored before the checks stop it.
    EXPECT_EQ(SettingsValue(std::string("192.168.0.9")), SettingsStore::load("vnc-host"));
    EXPECT_EQ(SettingsValue(std::string("")), SettingsStore::load("vnc-port"));
    EXPECT_EQ(SettingsValue(false), SettingsStore::load("vnc-auto-connect"));
    EXPECT_EQ(nullptr, browser());
}

TEST_F(VNCScreenTest, ConnectOpensThePageWithTheFormInItsQuery) {
    type("vnc-host", "192.168.0.9");
    type("vnc-port", "6080");
    // The password carries characters the query must escape: & becomes %26, a space %20, = %3D and
    // # %23.
    type("vnc-password", "p&ss w=rd#");
    tap("key:vnc-auto-connect");
    tap("Connect");
    ASSERT_NE(browser(), nullptr);
    // The title is built from the typed host.
    EXPECT_EQ("Remote(192.168.0.9)", browser()->title());
    EXPECT_EQ("http://127.0.0.1:25900/vnc.html?host=192.168.0.9&port=6080&password=p%26ss%20w%3Drd%23&autoconnect=1",
              loadedURL());
    EXPECT_EQ(SettingsValue(std::string("p&ss w=rd#")), SettingsStore::load("vnc-password"));
    EXPECT_EQ(SettingsValue(true), SettingsStore::load("vnc-auto-connect"));
    EXPECT_FALSE(navigation_->isNavigationBarHidden());
    EXPECT_EQ(nullptr, driver_.find("disconnect")) << "no floating button without full screen";
}

// The options are host, port, password, auto connect and view only, in that order. An empty
// password and false flags add no item. The last row shows the escaping: each colon of the IPv6
// host becomes %3A, the space in the port %20, and ü its UTF-8 bytes %C3%BC.
TEST(VNCPageURLTable, QueryItemsInOrderOnlyWhenSet) {
    struct Case {
        VNCPageOptions options;
        const char* url;
    } cases[] = {
        {{"192.168.0.9", "6080", "", true, false}, "http://127.0.0.1:25900/vnc.html?host=192.168.0.9&port=6080&autoconnect=1"},
        {{"h", "1", "", false, false}, "http://127.0.0.1:25900/vnc.html?host=h&port=1"},
        {{"h", "1", "pw", true, true}, "http://127.0.0.1:25900/vnc.html?host=h&port=1&password=pw&autoconnect=1&view_only=1"},
        {{"h", "1", "", false, true}, "http://127.0.0.1:25900/vnc.html?host=h&port=1&view_only=1"},
        {{"fe80::1", "59 00", "ü", false, false},
         "http://127.0.0.1:25900/vnc.html?host=fe80%3A%3A1&port=59%2000&password=%C3%BC"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.url, VNCPageURL(c.options)) << c.url;
}

TEST_F(VNCScreenTest, ADBLookingFormsAskFirstAndContinueAsTyped) {
    type("vnc-host", "adb");
    type("vnc-port", "5901");
    tap("Connect");
    EXPECT_EQ("Switch ADB Mode | Switching to ADB Mode? | [Yes, Switch ADB Mode] [No, Continue VNC Mode]",
              driver_.alertText());
    // The host was stored before the question appeared, whatever the answer turns out to be.
    EXPECT_EQ(SettingsValue(std::string("adb")), SettingsStore::load("vnc-host")) << "stored before the question";
    answer("No, Continue VNC Mode");
    // Answering No keeps the typed host and port unchanged in the page's query.
    EXPECT_EQ("http://127.0.0.1:25900/vnc.html?host=adb&port=5901", loadedURL());
}

TEST_F(VNCScreenTest, AnEmptyHostWithTheADBPortAsksThenWantsAHost) {
    type("vnc-port", "5555");
    tap("Connect");
    // An empty host with port 5555 also asks about ADB. Answering No then falls through to the
    // host-required check.
    EXPECT_NE(std::string::npos, driver_.alertText().find("Switching to ADB Mode?"));
    answer("No, Continue VNC Mode");
    EXPECT_EQ("Vistle | VNC Host is Required | [OK]", driver_.alertText());
}

TEST_F(VNCScreenTest, FullScreenHidesTheBarAndItsButtonLeaves) {
    type("vnc-host", "10.0.0.2");
    type("vnc-port", "6080");
    tap("key:vnc-full-screen");
    tap("Connect");
    ASSERT_NE(browser(), nullptr);
    EXPECT_TRUE(navigation_->isNavigationBarHidden());
    // Full screen changes only the bar and the floating button; the query has no item for it.
    EXPECT_EQ("http://127.0.0.1:25900/vnc.html?host=10.0.0.2&port=6080", loadedURL()) << "full screen is no query item";
    std::weak_ptr<webkit::WebView> page = browser()->webView;

    // The floating disconnect button pops back to the form. The page's web view is released with
    // it and the bar comes back.
    tap("disconnect");
    EXPECT_EQ(screen_.get(), navigation_->topViewController());
    EXPECT_TRUE(page.expired()) << "the page goes with its screen";
    EXPECT_FALSE(navigation_->isNavigationBarHidden()) << "the form shows the bar again";
}

TEST_F(VNCScreenTest, TheServerServesThePageWhileTheScreenLivesAndLetsGoOfThePort) {
    ASSERT_TRUE(screen_->httpServer()->isRunning());
    ProgramResult head = runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                     "http://127.0.0.1:25900/vnc.html"},
                                    std::chrono::seconds(30));
    EXPECT_EQ("200", head.output);

    ASSERT_NO_FATAL_FAILURE(releaseScreen());
    // Releasing the screen releases its server, so the fixed port stops accepting connections.
    EXPECT_FALSE(acceptsConnections(kVNCHTTPPort)) << "the port is free once the screen is gone";

    showScreen();
    EXPECT_TRUE(screen_->httpServer()->isRunning()) << "a new screen binds again";
    EXPECT_TRUE(acceptsConnections(kVNCHTTPPort));
}

TEST_F(VNCScreenTest, ATakenPortIsLoggedAndTheFormStillWorks) {
    ASSERT_NO_FATAL_FAILURE(releaseScreen());
    // Another server holds kVNCHTTPPort first, so the screen's server cannot listen.
    httpserver::HTTPServer squatter;
    squatter.setDocumentRoot(data_.path());
    squatter.setPort(kVNCHTTPPort);
    std::string error;
    ASSERT_TRUE(squatter.start(&error)) << error;

    testing::internal::CaptureStderr();
    showScreen();
    // The failure is only logged to stderr, and the server reports not running. Connect must still
    // push the page.
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              logged.find("Error starting HTTP Server: cannot listen on 127.0.0.1:25900: Address already in use"))
            << logged;
    EXPECT_FALSE(screen_->httpServer()->isRunning());
    type("vnc-host", "10.0.0.2");
    type("vnc-port", "6080");
    tap("Connect");
    EXPECT_NE(browser(), nullptr);
}

TEST_F(VNCScreenTest, TheNoteOpensTheBridgesPage) {
    // The list of externally opened URLs is app-wide and outlives each test, so the check compares
    // counts before and after the tap.
    size_t before = Application::shared().externallyOpenedURLs().size();
    std::string error;
    ASSERT_TRUE(driver_.tap(driver_.find("https://github.com/novnc/websockify"), &error)) << error;
    driver_.settle();
    ASSERT_EQ(before + 1, Application::shared().externallyOpenedURLs().size());
    EXPECT_EQ(kWebsockifyPage, Application::shared().externallyOpenedURLs().back());
}

// On a desktop with a window manager the page opens in a browser window of
// its own: the screen says so, and closing that window (the window
// manager's close, as its close button) goes back to the form, as the
// disconnect button does.
TEST_F(VNCScreenTest, APageInItsOwnWindowIsAnnouncedAndClosingThatWindowGoesBack) {
    // Needs an X display and a window manager. Switching the browser mode to Window makes Connect
    // start a real browser process.
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
    webkit::WebView::setDefaultBrowserMode(webkit::BrowserMode::Window);
    type("vnc-host", "10.0.0.2");
    type("vnc-port", "6080");
    tap("Connect");
    ASSERT_NE(browser(), nullptr);
    webkit::ChromiumBrowser* chromium = browser()->webView->browser();
    ASSERT_NE(chromium, nullptr) << "the browser did not start";
    std::string shown = driver_.dump();
    EXPECT_NE(shown.find("The VNC page is open in a browser window of its own.\\nClosing that window comes back here."),
              std::string::npos)
            << shown;

    // The browser's window, by the process that owns it.
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil(
            [&] {
                // xdotool prints matching window ids one per line; strtoul reads the first and
                // gives 0 when there is none. Each search is limited to 30 s, and the polling goes
                // on for up to 60 s.
                std::string found = runProgram({"xdotool", "search", "--onlyvisible", "--pid",
                                                std::to_string(chromium->pid())},
                                               std::chrono::seconds(30))
                                            .output;
                window = strtoul(found.c_str(), nullptr, 10);
                return window != 0;
            },
            std::chrono::seconds(60)))
            << "no browser window";
    // The window manager closes the browser window as its close button would. The driver then runs
    // until the form is on top again.
    ASSERT_TRUE(WindowManager::close(window));
    EXPECT_TRUE(driver_.runUntil([&] { return navigation_->topViewController() == screen_.get(); }, 30))
            << driver_.dump();
}

}  // namespace
