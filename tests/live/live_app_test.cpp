/*
 * Predicates over the prompt's dump and the fixture's steps: SetUp brings up the X server, an
 * optional window manager and vistle, and the helpers click views only once a polled dump shows
 * them.
 */
#include "live_app_test.h"

#include <stdlib.h>

bool hasAlert(const std::string& dump) {
    return dump.find("AlertView") != std::string::npos;
}

bool isADBScreen(const std::string& dump) {
    // The form counts only with no alert over it, so a wait on it also waits for alerts to close.
    return dump.find("ADB Host (Both IPv4/IPv6 are Supported)") != std::string::npos && !hasAlert(dump);
}

void LiveAppTest::SetUp() {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    if (under_window_manager_) {
        wm_ = std::make_unique<WindowManager>(data_.path() + "/openbox.log");
        ASSERT_TRUE(wm_->ok()) << wm_->error();
    }
    // A real X11 window, whatever the surrounding run asks of SDL; no
    // browser, no USB devices, and the data folder the test gives.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VISTLE_WEB_BROWSER", "none", 1);
    setenv("ADB_USB", "0", 1);
    // Removed so the surrounding run's values don't reach the program.
    unsetenv("VISTLE_DATA_DIR");
    unsetenv("VISTLE_BUNDLE_DIR");
    ASSERT_NO_FATAL_FAILURE(launch());
}

void LiveAppTest::launch() {
    app_ = std::make_unique<LiveApp>(data_.path());
    ASSERT_TRUE(app_->started()) << "no prompt from vistle";
    window_ = app_->waitForWindow(kMainTitle);
    ASSERT_NE(window_, 0ul) << "vistle opened no window";
}

void LiveAppTest::clickOn(const std::string& needle, bool (*when)(const std::string&)) {
    std::string dump;
    // Both conditions are checked on the same dump, and the click uses the rect found in that
    // dump, so the view clicked is the one seen while `when` held.
    ASSERT_TRUE(waitForDump(
            *app_, [&](const std::string& d) { return (!when || when(d)) && LiveApp::find(d, needle).found; },
            &dump))
            << needle << "\n" << dump;
    app_->click(window_, LiveApp::find(dump, needle));
}

void LiveAppTest::switchToADBMode() {
    ViewRect ok;
    ASSERT_NO_FATAL_FAILURE(openModeAlert(&ok));
    app_->click(window_, ok);
    std::string dump;
    // The click's effect is confirmed by waiting for the form with no alert over it.
    ASSERT_TRUE(waitForDump(*app_, isADBScreen, &dump)) << dump;
}

void LiveAppTest::openModeAlert(ViewRect* ok) {
    // The button is matched by its whole dump text, frame included, so only the mode alert's OK
    // button fits.
    const std::string button = "UIButton (0,70 270x44) title=\"OK\"";
    std::string dump;
    app_->command("open-url vistle2://adb");
    ASSERT_TRUE(waitForDump(
            *app_, [&](const std::string& d) { return hasAlert(d) && LiveApp::find(d, button).found; }, &dump))
            << dump;
    *ok = LiveApp::find(dump, button);
}
