/*
 * Tests the pairing screen against a fake adb command line installed on the shared client. The
 * fixture records each command's words under a mutex, then blocks the command on a condition
 * variable until release() sets a flag. While a command is held, a test can see the progress HUD,
 * or start a second pairing so that both are pending at once. The fake answers success only when
 * the third word is "123456" and exits with 1 for replies that begin with "Failed". Each test
 * fills fields found by their placeholders, taps Start Pairing, and checks the alert text and the
 * recorded commands.
 */
#include "PairViewController.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/RunLoop.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/Window.h"
#include "VistleClient.h"
#include "support/temp_dir.h"

using namespace uikit;

namespace {

// Every case runs in its own process, on its own data folder.
class PairScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VISTLE_DATA_DIR", data_.path().c_str(), 1);
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        VistleClient::sharedClient().setAdbCommandLine([this](int argc, const char* const* argv, char** output) {
            std::vector<std::string> words(argv, argv + argc);
            std::string reply;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                commands_.push_back(words);
                // Notifying after the push wakes a test waiting for the command count to grow.
                changed_.notify_all();
                // Holds every command until `release_` (two pairings at once).
                changed_.wait(lock, [this] { return release_; });
                reply = words.size() == 3 && words[2] == "123456" ? "Successfully paired to " + words[1] + "\n"
                                                                   : "Failed: Wrong password or connection was dropped.";
            }
            *output = strdup(reply.c_str());
            return reply.rfind("Failed", 0) == 0 ? 1 : 0;
        });
        screen_ = std::make_shared<PairViewController>();
        window_ = Window::create();
        window_->setRootViewController(std::make_shared<NavigationController>(screen_));
        window_->makeKeyAndVisible();
        driver_.layout();
    }

    // An empty text leaves its field untouched. A failed ASSERT here returns only from fill, not
    // from the calling test.
    void fill(const std::string& address, const std::string& port, const std::string& code) {
        std::string error;
        for (auto [placeholder, text] : {std::pair{"ADB Pairing IP Address", address},
                                         std::pair{"ADB Pairing Port", port}, std::pair{"ADB Pairing Code", code}}) {
            if (!text.empty()) {
                ASSERT_TRUE(driver_.type(driver_.find(placeholder), text, &error)) << error;
            }
        }
    }

    // The flag is never reset, so once it is set every held command and any later one runs
    // straight through.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        changed_.notify_all();
    }

    // The lock is needed because commands_ is written from inside the fake, which can run while
    // the test reads the count.
    size_t commandsSeen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_.size();
    }

    TempDir data_;
    std::shared_ptr<PairViewController> screen_;
    std::shared_ptr<Window> window_;
    Driver driver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> commands_;
    // It starts false, so every command blocks until release().
    bool release_ = false;
};

}  // namespace

TEST_F(PairScreenTest, ValidationTableFirstFailingFieldWins) {
    struct Case {
        const char* address;
        const char* port;
        const char* code;
        const char* alert;
    } const cases[] = {
            {"", "", "", "Pairing Address is Empty!"},
            {"", "37000", "123456", "Pairing Address is Empty!"},
            {"10.0.0.5", "", "123456", "Pairing Port is Empty"},
            {"10.0.0.5", "37000", "", "Pairing Code is Empty!"},
    };
    for (const Case& c : cases) {
        // A fresh screen per case: nothing typed is kept.
        SetUp();
        fill(c.address, c.port, c.code);
        std::string error;
        ASSERT_TRUE(driver_.tap(driver_.find("Start Pairing"), &error)) << error;
        driver_.settle();
        // Alerts read as the title, message and buttons joined by " | ".
        EXPECT_EQ(std::string("Vistle | ") + c.alert + " | [OK]", driver_.alertText()) << c.address;
        ASSERT_TRUE(driver_.answer("OK", &error)) << error;
        driver_.settle();
        // commands_ is not cleared between cases, so this count covers every case so far and must
        // stay at zero throughout.
        EXPECT_EQ(0u, commandsSeen()) << "nothing runs on a failed check";
    }
}

TEST_F(PairScreenTest, AddressWithItsPortPairsAndShowsTheOutput) {
    // An address with its port and an empty port field passes the checks.
    fill("127.0.0.1:37000", "", "123456");
    std::string error;
    ASSERT_TRUE(driver_.tap(driver_.find("Start Pairing"), &error)) << error;
    driver_.settle();
    // The HUD is still up because the fake command is held until release().
    ASSERT_NE(nullptr, ProgressHUD::HUDForView(screen_->view().get()));
    EXPECT_EQ("Pairing..", ProgressHUD::HUDForView(screen_->view().get())->label()->text());
    release();
    ASSERT_TRUE(driver_.runUntil([&] { return !driver_.alertText().empty(); }));
    EXPECT_EQ("Vistle | ADB Pairing\nSuccessfully paired to 127.0.0.1:37000\n | [OK]", driver_.alertText());
    // The HUD is gone by the time the result alert shows.
    EXPECT_EQ(nullptr, ProgressHUD::HUDForView(screen_->view().get()));
    ASSERT_EQ(1u, commandsSeen());
    EXPECT_EQ((std::vector<std::string>{"pair", "127.0.0.1:37000", "123456"}), commands_[0]);
}

TEST_F(PairScreenTest, WrongCodeShowsTheFailureAndTwoPairingsRunAtOnce) {
    fill("127.0.0.1", "37000", "000000");
    std::string error;
    ASSERT_TRUE(driver_.tap(driver_.find("Start Pairing"), &error)) << error;
    driver_.settle();
    // A second tap while the first runs starts a second command.
    screen_->startPairing();
    // Both commands are running together before either may finish.
    std::unique_lock<std::mutex> lock(mutex_);
    // Each command is held inside the fake, so the count reaches 2 only if the second started
    // while the first was still running. wait_for gives up after 20 seconds.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return commands_.size() == 2; }));
    // The lock must be dropped first: release() locks the same non-recursive mutex.
    lock.unlock();
    release();
    ASSERT_TRUE(driver_.runUntil([&] { return !driver_.alertText().empty(); }));
    // Both commands use the code "000000", so whichever alert shows first reports the failure.
    EXPECT_EQ("Vistle | ADB Pairing\nFailed: Wrong password or connection was dropped. | [OK]", driver_.alertText());
    EXPECT_EQ((std::vector<std::string>{"pair", "127.0.0.1:37000", "000000"}), commands_[1]);
}
