#include "AdbViewController.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "AppShell.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "SettingsStore.h"
#include "UIKit/AlertController.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Pasteboard.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/Window.h"
#include "VistleClient.h"
#include "client_hooks.h"
#include "form_pixels.h"
#include "support/temp_dir.h"
#include "support/ui_steps.h"

using namespace uikit;

namespace {

// Each case is a process of its own; the screen sends its standard streams
// to the log file in the case's data folder.
class AdbScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VISTLE_DATA_DIR", data_.path().c_str(), 1);
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        beforeScreen();
        // The screen's commands run on threads of their own, which may still
        // end after the case: what they touch lives as long as they do.
        VistleClient::sharedClient().setAdbCommandLine([seen = seen_](int argc, const char* const* argv, char** output) {
            std::vector<std::string> words(argv, argv + argc);
            {
                std::lock_guard<std::mutex> lock(seen->mutex);
                seen->commands.push_back(words);
            }
            std::string reply = words[0] == "connect" ? "connected to " + words[1] + "\n" : "";
            *output = strdup(reply.c_str());
            return 0;
        });
        screen_ = std::make_shared<::ViewController>();
        window_ = Window::create();
        window_->setRootViewController(std::make_shared<NavigationController>(screen_));
        window_->makeKeyAndVisible();
        driver_.layout();
    }

    virtual void beforeScreen() {}

    void type(const std::string& key, const std::string& text) { typeIntoOption(driver_, key, text); }
    void tap(const std::string& target) { tapAndSettle(driver_, target); }
    void answer(const std::string& action) { answerAndSettle(driver_, action); }
    std::string hudText() {
        auto hud = ProgressHUD::HUDForView(screen_->view().get());
        if (!hud) return "<none>";
        return hud->label()->attributedText() ? hud->label()->attributedText()->string : hud->label()->text();
    }
    bool ran(const std::string& word) {
        std::lock_guard<std::mutex> lock(seen_->mutex);
        for (const auto& command : seen_->commands) {
            if (command[0] == word) return true;
        }
        return false;
    }

    TempDir data_;
    std::shared_ptr<::ViewController> screen_;
    std::shared_ptr<Window> window_;
    Driver driver_;
    struct SeenCommands {
        std::mutex mutex;
        std::vector<std::vector<std::string>> commands;
    };
    std::shared_ptr<SeenCommands> seen_ = std::make_shared<SeenCommands>();
};

}  // namespace

TEST_F(AdbScreenTest, ConnectGoesThroughTheOverlayTextsAndHidesFiveSecondsAfterMirroring) {
    ASSERT_TRUE(driver_.runUntil([&] { return ran("start-server"); })) << "the screen starts the adb server";
    type("adb-host", "127.0.0.1");
    type("adb-port", "5555");
    type("max-size", "1024");
    tap("key:stay-awake");
    tap("Connect");
    EXPECT_EQ("", driver_.alertText());
    ASSERT_TRUE(driver_.runUntil([&] { return hudText() == "ADB\n🌐 Connecting..\n[Click to Cancel]"; }))
            << hudText();
    ASSERT_TRUE(driver_.runUntil([&] { return ran("get-serialno"); }));
    // Saved on Connect.
    EXPECT_EQ(SettingsValue(std::string("127.0.0.1")), SettingsStore::load("adb-host"));
    EXPECT_EQ(SettingsValue(std::string("1024")), SettingsStore::load("max-size"));
    EXPECT_EQ(SettingsValue(true), SettingsStore::load("stay-awake"));
    EXPECT_EQ(SettingsValue(false), SettingsStore::load("turn-screen-off"));

    // What the adb server and the mirroring run report next.
    VistleClient::sharedClient().onADBConnected()("127.0.0.1:5555");
    driver_.settle();
    EXPECT_EQ("ADB\n✅ Connected!\n[Click to Cancel]", hudText());
    // News of a run that has ended by the time it is shown is no success.
    VistleClient::sharedClient().onVistleConnected()();
    driver_.settle();
    EXPECT_EQ("ADB\n✅ Connected!\n[Click to Cancel]", hudText());
    // As the mirroring client reports it.
    ios_client_status_changed(ClientStatusConnected);
    VistleClient::sharedClient().onVistleConnected()();
    driver_.settle();
    EXPECT_EQ("Vistle\n✅ Connected!\n[Click to Cancel]", hudText());
    driver_.advance(4.9);
    EXPECT_EQ("Vistle\n✅ Connected!\n[Click to Cancel]", hudText());
    driver_.advance(0.2);
    EXPECT_EQ("<none>", hudText());
    ios_client_status_changed(ClientStatusStopped);
}

TEST_F(AdbScreenTest, FailuresHideTheOverlayAndSayWhat) {
    tap("Connect");
    EXPECT_EQ("Vistle | ADB Host is required | [OK]", driver_.alertText());
    answer("OK");
    EXPECT_EQ("<none>", hudText());
    EXPECT_EQ(std::nullopt, SettingsStore::load("adb-host")) << "nothing stored";

    screen_->showHUDWith("Starting..");
    VistleClient::sharedClient().onADBConnectFailed()("10.0.0.9:5555", "failed to connect to 10.0.0.9:5555");
    driver_.settle();
    EXPECT_EQ("<none>", hudText());
    EXPECT_EQ("Vistle | ADB Connect Failed:\nfailed to connect to 10.0.0.9:5555 | [OK]", driver_.alertText());
    answer("OK");

    screen_->showHUDWith("ADB\n🌐 Connecting..");
    VistleClient::sharedClient().onADBUnauthorized()("10.0.0.9:5555");
    driver_.settle();
    EXPECT_EQ("Vistle | Device [10.0.0.9:5555] connected, but unauthorized. Please accept authorization on your "
              "device. | [OK]",
              driver_.alertText());
    EXPECT_EQ("ADB\n🌐 Connecting..\n[Click to Cancel]", hudText()) << "the overlay stays";
    answer("OK");
    VistleClient::sharedClient().onVistleConnectFailed()();
    driver_.settle();
    EXPECT_EQ("<none>", hudText());
    EXPECT_EQ("Vistle | Start Vistle Failed | [OK]", driver_.alertText());
}

// An option the mirroring client cannot use, typed into the form or given by
// a URL: told at once in an alert that names it, with no overlay left and
// no connect started.
TEST_F(AdbScreenTest, AnOptionTheClientCannotUseIsToldAtOnce) {
    struct Case {
        const char* key;    // the form's field, or null for a URL
        const char* value;  // the field's text, or the URL
        const char* alert;
    };
    const Case cases[] = {
            {"max-size", "abc", "Cannot use the option max-size=\"abc\": the mirroring client does not accept this value."},
            {"video-bit-rate", "xyz",
             "Cannot use the option video-bit-rate=\"xyz\": the mirroring client does not accept this value."},
            {"max-fps", "x", "Cannot use the option max-fps=\"x\": the mirroring client does not accept this value."},
            {"video-encoder", "a b",
             "Cannot use the option video-encoder=\"a b\": only letters, digits and . _ : - are allowed."},
            {nullptr, "vistle2://127.0.0.1:5555?max-size=abc",
             "Cannot use the option max-size=\"abc\": the mirroring client does not accept this value."},
            {nullptr, "vistle2://127.0.0.1:5555?video-encoder=x%3Breboot",
             "Cannot use the option video-encoder=\"x;reboot\": only letters, digits and . _ : - are allowed."},
    };
    appSetHasKeyWindow(true);
    type("adb-host", "127.0.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.key) {
            type(c.key, c.value);
            tap("Connect");
        } else {
            VistleClient::sharedClient().setPendingScheme(foundation::URL::parse(c.value));
            VistleClient::sharedClient().checkStartScheme();
            driver_.settle();
        }
        EXPECT_EQ(std::string("Vistle | ") + c.alert + " | [OK]", driver_.alertText());
        EXPECT_EQ("<none>", hudText());
        answer("OK");
        if (c.key) {
            std::string error;
            ASSERT_TRUE(driver_.replaceText(driver_.findByOptionKey(c.key), "", &error)) << error;
        }
    }
    EXPECT_FALSE(ran("devices")) << "no connect started";
    EXPECT_FALSE(ran("connect"));
}

TEST_F(AdbScreenTest, VNCLookingFormsAskFirst) {
    type("adb-port", "5900");
    tap("Connect");
    EXPECT_EQ("Switch Mode | Switching to VNC Mode? | [Yes, Switch VNC Mode] [No, Continue ADB Mode]",
              driver_.alertText());
    answer("No, Continue ADB Mode");
    EXPECT_EQ("Vistle | ADB Host is required | [OK]", driver_.alertText());
    answer("OK");
    type("adb-host", "vnc");
    tap("Connect");
    EXPECT_NE(std::string::npos, driver_.alertText().find("Switching to VNC Mode?"));
    answer("No, Continue ADB Mode");
    // Connect goes on with exactly the typed host and port.
    ASSERT_TRUE(driver_.runUntil([&] {
        std::lock_guard<std::mutex> lock(seen_->mutex);
        for (const auto& command : seen_->commands) {
            if (command[0] == "connect") return command.size() == 2 && command[1] == "vnc:5900";
        }
        return false;
    }));
}

TEST_F(AdbScreenTest, CopyURLSchemeTable) {
    struct Case {
        const char* host;
        const char* port;
        const char* maxSize;
        bool stayAwake;
        const char* alert;
        std::optional<std::string> pasteboard;
    } const cases[] = {
            {"10.0.0.5", "5555", "1024", true, "Copied URL:\nvistle2://10.0.0.5:5555?max-size=1024&stay-awake=true",
             "vistle2://10.0.0.5:5555?max-size=1024&stay-awake=true"},
            {"10.0.0.5", "", "", false, "Copied URL:\nvistle2://10.0.0.5", "vistle2://10.0.0.5"},
            {"fe80::1", "5555", "", false, "Copied URL:\nvistle2://[fe80::1]:5555", "vistle2://[fe80::1]:5555"},
            {"10.0.0.5 x", "5555", "", false, "Cannot build a URL Scheme from this ADB Host and Port.", std::nullopt},
    };
    for (const Case& c : cases) {
        SetUp();
        Pasteboard::general().setString("");
        type("adb-host", c.host);
        if (*c.port) type("adb-port", c.port);
        if (*c.maxSize) type("max-size", c.maxSize);
        if (c.stayAwake) tap("key:stay-awake");
        tap("Copy URL Scheme");
        EXPECT_EQ(std::string("Vistle | ") + c.alert + " | [OK]", driver_.alertText()) << c.host;
        std::optional<foundation::URL> url = Pasteboard::general().url();
        EXPECT_EQ(c.pasteboard, url ? std::optional<std::string>(url->absoluteString()) : std::nullopt) << c.host;
        answer("OK");
        EXPECT_EQ(std::nullopt, SettingsStore::load("adb-host")) << "copying stores nothing";
    }
}

TEST_F(AdbScreenTest, InterfaceStyleCyclesFromTheMoreMenu) {
    const char* expected[] = {"Light", "Dark", "System", "Light", "Dark"};
    for (const char* name : expected) {
        screen_->navigationItem().rightBarButtonItem()->perform();
        driver_.settle();
        answer(driver_.alert()->actions().front()->title());
        EXPECT_EQ(std::string("Vistle | Switched interface to [") + name + "] mode | [OK]", driver_.alertText());
        answer("OK");
    }
    screen_->navigationItem().rightBarButtonItem()->perform();
    driver_.settle();
    EXPECT_EQ("Switch Interface Mode(Dark)", driver_.alert()->actions().front()->title());
    answer("Cancel");
}

namespace {

// Launched with the dark style stored.
class AdbScreenDarkLaunchTest : public AdbScreenTest {
  protected:
    void beforeScreen() override { foundation::UserDefaults::standard().setInteger(2, "savedUserInterfaceStyle"); }
};

}  // namespace

// The borders were resolved while the form was built, before its window had
// the stored style: they stayed light-style black (invisible on dark).
TEST_F(AdbScreenDarkLaunchTest, FieldAndConnectBordersAreDrawnInDarkColours) {
    EXPECT_NO_FATAL_FAILURE(expectDarkFormBorders(*window_, driver_));
}

TEST_F(AdbScreenTest, SwitchedToDarkTheBordersFollow) {
    EXPECT_NO_FATAL_FAILURE(expectLightFormBorders(*window_, driver_));
    for (const char* name : {"Light", "Dark"}) {
        screen_->navigationItem().rightBarButtonItem()->perform();
        driver_.settle();
        answer(driver_.alert()->actions().front()->title());
        EXPECT_EQ(std::string("Vistle | Switched interface to [") + name + "] mode | [OK]", driver_.alertText());
        answer("OK");
    }
    EXPECT_NO_FATAL_FAILURE(expectDarkFormBorders(*window_, driver_));
}
