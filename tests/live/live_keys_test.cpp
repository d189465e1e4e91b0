// A desktop keyboard on the app's windows, under a window manager on a
// virtual X server with real X key events (xdotool): Return and Escape
// answer alerts, and the text fields take the usual editing keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "live_app_test.h"

namespace {

// The app's private key file under `dataDir`; empty while there is none.
std::string keyFile(const std::string& dataDir) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dataDir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() == "adbkey.pub") return it->path().parent_path().string() + "/adbkey";
    }
    return "";
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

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

// Return takes the action drawn bold: the one button of the mode alert, and
// on the keys screen's question whether to make a new key pair, "No, Stop
// Generate" (the cancel action), not "Yes, Continue".
TEST_F(LiveKeysTest, ReturnTakesTheBoldActionAndEscapeCancelsTheMoreMenu) {
    ASSERT_NO_FATAL_FAILURE(switchToADBModeWithReturn());

    // The More menu: several actions and Cancel. Escape is Cancel.
    clickOn("image=More");
    ASSERT_NO_FATAL_FAILURE(waitFor(hasAlert, "the More menu did not open"));
    keys("Escape");
    ASSERT_NO_FATAL_FAILURE(waitFor(isADBScreen, "Escape did not cancel the More menu"));

    // The keys screen reads the key pair the first start writes.
    std::string key_path;
    ASSERT_TRUE(waitUntil([&] { return !(key_path = keyFile(data_.path())).empty(); }, kLiveWait))
            << "no key pair was written";
    std::string key = fileText(key_path);
    clickOn("image=More");
    clickOn("title=\"Import/Export ADB keys\"");
    clickOn("title=\"Generate New ADB Key Pair\"");
    ASSERT_NO_FATAL_FAILURE(waitFor(
            [](const std::string& d) { return hasAlert(d) && d.find("RE-AUTHORIZE") != std::string::npos; },
            "no question before generating"));
    keys("Return");
    ASSERT_NO_FATAL_FAILURE(waitFor(
            [](const std::string& d) { return !hasAlert(d) && d.find("Generate New ADB Key Pair") != std::string::npos; },
            "Return did not answer the question"));
    // A generation, had it run, is done and told about by now.
    sleep(2);
    std::string dump = app_->dump();
    EXPECT_EQ(dump.find("GENERATED"), std::string::npos) << dump;
    EXPECT_EQ(fileText(key_path), key) << "Return made a new key pair";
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
