#pragma once

// The fixture of the live tests: a virtual X server (and, when asked, a
// window manager on it), the vistle program started on it with a data
// folder of its own, and its main window found; the person's common moves
// on that window.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "live_app.h"
#include "window_manager.h"
#include "xvfb.h"

constexpr char kMainTitle[] = "Vistle";

// An alert (or action sheet) is shown.
bool hasAlert(const std::string& dump);
// The ADB screen's form, with no alert over it.
bool isADBScreen(const std::string& dump);

class LiveAppTest : public ::testing::Test {
  protected:
    // `underWindowManager`: the windows get an openbox frame and its keys.
    explicit LiveAppTest(bool underWindowManager = false) : under_window_manager_(underWindowManager) {}

    void SetUp() override;
    void TearDown() override { app_.reset(); }

    // Starts vistle and waits for its main window.
    void launch();

    // Clicks the view that the dump shows with `needle`, once it shows it
    // (and `when`, if given, holds for that dump).
    void clickOn(const std::string& needle, bool (*when)(const std::string&) = nullptr);

    // The first launch is in VNC mode: switch to ADB mode and answer the
    // mode alert by clicking its button.
    void switchToADBMode();
    // Asks for ADB mode; `ok` is the mode alert's button once it is shown.
    void openModeAlert(ViewRect* ok);

    Xvfb xvfb_;
    TempDir data_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<LiveApp> app_;
    unsigned long window_ = 0;

  private:
    const bool under_window_manager_;
};
