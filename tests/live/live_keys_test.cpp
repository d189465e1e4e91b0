// A desktop keyboard on the app's windows, under a window manager on a
// virtual X server with real X key events (xdotool): Return and Escape
// answer alerts, and the text fields take the usual editing keys.
#include <gtest/gtest.h>

#include <string>

#include "live_app_test.h"

namespace {

class LiveKeysTest : public LiveAppTest {
  protected:
    LiveKeysTest() : LiveAppTest(/*underWindowManager=*/true) {}

    // Keys go to the window the window manager made active.
    void keys(const std::string& keys) {
        runProgram({"xdotool", "windowactivate", "--sync", std::to_string(window_)}, std::chrono::seconds(30));
        app_->key(window_, keys);
    }

    void waitFor(bool (*condition)(const std::string&), const std::string& what) {
        std::string dump;
        ASSERT_TRUE(waitForDump(*app_, condition, &dump)) << what << "\n" << dump;
    }

    // The first launch is in VNC mode: ADB mode through the mode alert,
    // answered with the return key.
    void switchToADBModeWithReturn() {
        app_->command("open-url vistle2://adb");
        ASSERT_NO_FATAL_FAILURE(waitFor(hasAlert, "no mode alert"));
        keys("Return");
        ASSERT_NO_FATAL_FAILURE(waitFor(isADBScreen, "Return did not answer the mode alert"));
    }

    // Waits until the dump shows `text` in the field keyed `key`.
    void expectFieldText(const std::string& key, const std::string& text) {
        std::string dump;
        std::string line_part = "text=\"" + text + "\" ";
        bool shown = waitForDump(
                *app_,
                [&](const std::string& d) {
                    size_t at = d.find("key=" + key);
                    size_t start = d.rfind('\n', at);
                    return at != std::string::npos &&
                           d.substr(start + 1, at - start).find(line_part) != std::string::npos;
                },
                &dump);
        EXPECT_TRUE(shown) << key << " should read \"" << text << "\"\n" << dump;
    }
};

}  // namespace

TEST_F(LiveKeysTest, ReturnAnswersAnAlertAndEscapeCancelsTheMoreMenu) {
    ASSERT_NO_FATAL_FAILURE(switchToADBModeWithReturn());

    // The More menu: several actions and Cancel. Escape is Cancel.
    clickOn("image=More");
    ASSERT_NO_FATAL_FAILURE(waitFor(hasAlert, "the More menu did not open"));
    keys("Escape");
    ASSERT_NO_FATAL_FAILURE(waitFor(isADBScreen, "Escape did not cancel the More menu"));
}

TEST_F(LiveKeysTest, CtrlAThenTypingReplacesAFieldsText) {
    ASSERT_NO_FATAL_FAILURE(switchToADBModeWithReturn());
    clickOn("key=adb-port");
    app_->type(window_, "000000");
    ASSERT_NO_FATAL_FAILURE(expectFieldText("adb-port", "000000"));
    keys("ctrl+a");
    keys("BackSpace");
    app_->type(window_, "123456");
    ASSERT_NO_FATAL_FAILURE(expectFieldText("adb-port", "123456"));

    // Select all and type over it; the caret keys and Delete.
    clickOn("key=adb-host");
    app_->type(window_, "host");
    keys("ctrl+a");
    app_->type(window_, "10.0.0.2");
    keys("Home");
    keys("Delete");
    keys("End");
    keys("shift+Left");
    app_->type(window_, "7");
    keys("Left");
    keys("BackSpace");
    ASSERT_NO_FATAL_FAILURE(expectFieldText("adb-host", "0.0.07"));
}
