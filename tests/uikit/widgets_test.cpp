// The settings-bound switch and text field: what binding loads, what
// updateOptionValue stores, and that values come back in a new process.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "SettingsStore.h"
#include "UIKit/Driver.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"
#include "VistleSwitch.h"
#include "VistleTextField.h"

using namespace uikit;

namespace {

// Every test runs in its own process with its own data folder (the keychain
// lives there).
class WidgetsTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then names the new folder;
    // setenv with 1 replaces any inherited VISTLE_DATA_DIR, so the store reads and writes only
    // inside this folder.
    void SetUp() override {
        char pattern[] = "/tmp/vistle-widgets-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("VISTLE_DATA_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs `run` in a child process (an earlier run of the app) and waits.
    static void inEarlierProcess(const std::function<void()>& run) {
        // The child shares nothing later with the parent but the data folder, so anything it reads
        // back must come from storage; _exit leaves without running exit handlers in the child.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A crash or nonzero exit in the child fails the test here in the parent.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string dir_;
};

}  // namespace

TEST_F(WidgetsTest, ValuesStoredByOneRunComeBackInTheNext) {
    // The child stores two values through updateOptionValue; the parent then reads them by setting
    // the same keys on new widgets.
    inEarlierProcess([] {
        auto host = std::make_shared<VistleTextField>();
        host->setOptionKey("adb-host");
        host->setText("10.0.0.5");
        host->updateOptionValue();
        auto awake = std::make_shared<VistleSwitch>();
        awake->setOptionKey("stay-awake");
        awake->setOn(true);
        awake->updateOptionValue();
        auto typed_only = std::make_shared<VistleTextField>();
        typed_only->setOptionKey("max-size");
        typed_only->setText("1024");  // typed, never used: not stored
    });
    auto host = std::make_shared<VistleTextField>();
    host->setOptionKey("adb-host");
    EXPECT_EQ(host->text(), "10.0.0.5");
    EXPECT_EQ(host->optionKey(), "adb-host");
    // Setting the option key also sets the accessibility identifier to the same text.
    EXPECT_EQ(host->accessibilityIdentifier(), "adb-host");
    auto awake = std::make_shared<VistleSwitch>();
    awake->setOptionKey("stay-awake");
    EXPECT_TRUE(awake->isOn());
    auto size = std::make_shared<VistleTextField>();
    size->setOptionKey("max-size");
    EXPECT_EQ(size->text(), "") << "a value is stored when it is used, not when it is typed";
    // A key never stored loads as nullopt.
    EXPECT_EQ(SettingsStore::load("max-size"), std::nullopt);
}

TEST_F(WidgetsTest, SwitchWithNothingStoredKeepsItsStateAndStoresOffAsOff) {
    auto toggle = std::make_shared<VistleSwitch>();
    toggle->setOn(true);
    // Setting the key with nothing stored leaves the switch as it was, here still on.
    toggle->setOptionKey("turn-screen-off");
    EXPECT_TRUE(toggle->isOn()) << "nothing stored: left as it was";
    toggle->setOn(false);
    // Off is stored as false rather than left absent, so a later switch set to on loads off.
    toggle->updateOptionValue();
    EXPECT_EQ(SettingsStore::load("turn-screen-off"), SettingsValue(false));
    auto again = std::make_shared<VistleSwitch>();
    again->setOn(true);
    again->setOptionKey("turn-screen-off");
    EXPECT_FALSE(again->isOn()) << "loading gives off";
}

TEST_F(WidgetsTest, ClearedTextFieldStoresTheEmptyText) {
    auto field = std::make_shared<VistleTextField>();
    field->setText("left over");
    field->setOptionKey("video-encoder");
    // Unlike the switch, the field is emptied when its key has nothing stored.
    EXPECT_EQ(field->text(), "") << "nothing stored: an empty text";
    field->setText("OMX.qcom");
    field->updateOptionValue();
    field->setText("");
    // An empty text is still stored, as an empty string, replacing the earlier value.
    field->updateOptionValue();
    EXPECT_EQ(SettingsStore::load("video-encoder"), SettingsValue(std::string("")));
}

TEST_F(WidgetsTest, AStoredValueOfTheOtherKindIsNotTaken) {
    // A string under the switch's key and a bool under the field's key are ignored: the switch
    // stays off and the field stays empty.
    SettingsStore::save(std::string("true"), "stay-awake");
    SettingsStore::save(true, "adb-port");
    auto toggle = std::make_shared<VistleSwitch>();
    toggle->setOptionKey("stay-awake");
    EXPECT_FALSE(toggle->isOn());
    auto field = std::make_shared<VistleTextField>();
    field->setOptionKey("adb-port");
    EXPECT_EQ(field->text(), "");
}

TEST_F(WidgetsTest, TextFieldInsetsItsTextBySixPointsOnEachSide) {
    VistleTextField field;
    Rect bounds(0, 0, 360, 40);
    // Six points come off each side: 360 minus 12 gives width 348, and the height is left as is.
    EXPECT_EQ(field.textRectForBounds(bounds), Rect(6, 0, 348, 40));
    EXPECT_EQ(field.placeholderRectForBounds(bounds), Rect(6, 0, 348, 40));
    EXPECT_EQ(field.editingRectForBounds(bounds), Rect(6, 0, 348, 40));
}

TEST_F(WidgetsTest, TappingAndTypingChangeTheWidgetsButStoreNothing) {
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    auto controller = std::make_shared<ViewController>();
    auto window = Window::create();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    auto toggle = std::make_shared<VistleSwitch>();
    toggle->setFrame(Rect(20, 100, 51, 31));
    toggle->setOptionKey("enable-audio");
    auto field = std::make_shared<VistleTextField>();
    field->setFrame(Rect(20, 200, 300, 40));
    field->setOptionKey("max-fps");
    controller->view()->addSubview(toggle);
    controller->view()->addSubview(field);
    Driver driver;
    std::string error;
    // findByOptionKey locates each widget by its key; tapping and typing change what they show,
    // while load still finds nothing, because only updateOptionValue stores.
    ASSERT_TRUE(driver.tap(driver.findByOptionKey("enable-audio"), &error)) << error;
    ASSERT_TRUE(driver.type(driver.findByOptionKey("max-fps"), "30", &error)) << error;
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(field->text(), "30");
    EXPECT_EQ(SettingsStore::load("enable-audio"), std::nullopt);
    EXPECT_EQ(SettingsStore::load("max-fps"), std::nullopt);
}
