#include "KeysViewController.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "Foundation/FileSystem.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/Renderer.h"
#include "UIKit/Window.h"
#include "generated_key_pairs.h"
#include "support/pixel_contrast.h"
#include "support/temp_dir.h"

using namespace uikit;

namespace {

const char kSaved[] = "ADB Key Pair Saved! Please restart app to take effect.";

std::string readFile(const std::string& path) {
    std::string error;
    return foundation::readFile(path, &error).value_or("<unreadable>");
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

class KeysScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VISTLE_DATA_DIR", data_.path().c_str(), 1);
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        std::string error;
        ASSERT_TRUE(foundation::createDirectories(home_.path() + "/.android", 0700, &error)) << error;
        std::ofstream(home_.path() + "/.android/adbkey") << keyPairA().key;
        std::ofstream(home_.path() + "/.android/adbkey.pub") << keyPairA().pub;
        screen_ = std::make_shared<KeysViewController>(home_.path());
        window_ = Window::create();
        window_->setRootViewController(std::make_shared<NavigationController>(screen_));
        window_->makeKeyAndVisible();
        driver_.layout();
    }

    void answer(const std::string& action) {
        std::string error;
        ASSERT_TRUE(driver_.answer(action, &error)) << error;
        driver_.settle();
    }

    // Taps the import button; the file picker it presents.
    void openImportPicker(DocumentPickerViewController** picker) {
        std::string error;
        ASSERT_TRUE(driver_.tap(driver_.find("Import ADB Key Pair From File"), &error)) << error;
        driver_.settle();
        *picker = dynamic_cast<DocumentPickerViewController*>(
                screen_->navigationController()->presentedViewController());
        ASSERT_NE(nullptr, *picker);
    }

    TempDir data_;
    TempDir home_;
    std::shared_ptr<KeysViewController> screen_;
    std::shared_ptr<Window> window_;
    Driver driver_;
};

}  // namespace

TEST_F(KeysScreenTest, ShowsEditsAndSaves) {
    EXPECT_EQ(keyPairA().key, screen_->keyTextView()->text());
    EXPECT_EQ(keyPairA().pub, screen_->pubkeyTextView()->text());
    std::string error;
    // Another pair pasted in whole.
    screen_->keyTextView()->setText(keyPairB().key);
    screen_->pubkeyTextView()->setText(keyPairB().pub);
    ASSERT_TRUE(driver_.type(screen_->keyTextView(), "\n", &error)) << error;
    ASSERT_TRUE(driver_.tap(driver_.find("Save Privatekey & Pubkey"), &error)) << error;
    driver_.settle();
    EXPECT_EQ(std::string("Vistle | ") + kSaved + " | [OK]", driver_.alertText());
    answer("OK");
    EXPECT_EQ(keyPairB().key + "\n", readFile(screen_->adbKeyPath()));
    EXPECT_EQ(0600u, modeOf(screen_->adbKeyPath()));
    EXPECT_EQ(keyPairB().pub, readFile(screen_->adbPubKeyPath()));
}

// The private key's text typed over with a word: the working pair stays,
// byte for byte, and the alert says why.
TEST_F(KeysScreenTest, SavingAnInvalidKeyKeepsTheWorkingPairAndSaysWhy) {
    std::string error;
    screen_->keyTextView()->setText("");
    ASSERT_TRUE(driver_.type(screen_->keyTextView(), "garbage", &error)) << error;
    ASSERT_TRUE(driver_.tap(driver_.find("Save Privatekey & Pubkey"), &error)) << error;
    driver_.settle();
    EXPECT_EQ(std::string("Vistle | ") + AdbKeyPairStore::kNotSavedMessage +
                      "the private key is not an RSA private key in PEM form (\"-----BEGIN PRIVATE KEY-----\" "
                      "...). | [OK]",
              driver_.alertText());
    answer("OK");
    EXPECT_EQ(keyPairA().key, readFile(screen_->adbKeyPath()));
    EXPECT_EQ(keyPairA().pub, readFile(screen_->adbPubKeyPath()));
    EXPECT_EQ("garbage", screen_->keyTextView()->text()) << "the person's text stays for mending";
}

TEST_F(KeysScreenTest, GenerateReplacesBothFilesAndShowsThem) {
    std::string error;
    ASSERT_TRUE(driver_.tap(driver_.find("Generate New ADB Key Pair"), &error)) << error;
    driver_.settle();
    EXPECT_NE(std::string::npos, driver_.alertText().find("you may need to RE-AUTHORIZE")) << driver_.alertText();
    answer("Yes, Continue");
    ASSERT_TRUE(driver_.runUntil([&] { return !driver_.alertText().empty(); }, 60));
    EXPECT_EQ("Vistle | New ADB key pair GENERATED.\nPlease RESTART the app for the new key pair to take effect. | [OK]",
              driver_.alertText());
    EXPECT_NE(keyPairA().key, readFile(screen_->adbKeyPath()));
    EXPECT_EQ(0600u, modeOf(screen_->adbKeyPath()));
    EXPECT_EQ(readFile(screen_->adbKeyPath()), screen_->keyTextView()->text());
    EXPECT_EQ(readFile(screen_->adbPubKeyPath()), screen_->pubkeyTextView()->text());
}

TEST_F(KeysScreenTest, AFailedGenerationSaysSo) {
    ASSERT_EQ(0, unlink(screen_->adbKeyPath().c_str()));
    ASSERT_EQ(0, mkdir(screen_->adbKeyPath().c_str(), 0700));
    screen_->generateNewADBKey();
    ASSERT_TRUE(driver_.runUntil([&] { return driver_.alertText().find("FAILED") != std::string::npos; }, 60))
            << driver_.alertText();
    EXPECT_EQ(std::string::npos, driver_.alertText().find("GENERATED"));
}

TEST_F(KeysScreenTest, ImportsPickedFilesAndExportsBoth) {
    TempDir picked;
    const std::string key_file = picked.path() + "/mine.pem";
    const std::string pub_file = picked.path() + "/mine.pub";
    std::ofstream(key_file) << keyPairB().key;
    std::ofstream(pub_file) << keyPairB().pub;
    std::string error;
    DocumentPickerViewController* picker = nullptr;
    ASSERT_NO_FATAL_FAILURE(openImportPicker(&picker));
    EXPECT_TRUE(picker->allowsMultipleSelection());
    ASSERT_TRUE(picker->pick({key_file, pub_file}, &error)) << error;
    driver_.settle();
    EXPECT_EQ(std::string("Vistle | ") + kSaved + " | [OK]", driver_.alertText());
    answer("OK");
    EXPECT_EQ(keyPairB().key, screen_->keyTextView()->text());
    EXPECT_EQ(keyPairB().pub, screen_->pubkeyTextView()->text());
    EXPECT_EQ(keyPairB().key, readFile(screen_->adbKeyPath()));
    EXPECT_EQ(keyPairB().pub, readFile(screen_->adbPubKeyPath()));

    TempDir destination;
    screen_->navigationItem().rightBarButtonItem()->perform();
    driver_.settle();
    picker = dynamic_cast<DocumentPickerViewController*>(screen_->navigationController()->presentedViewController());
    ASSERT_NE(nullptr, picker);
    ASSERT_TRUE(picker->pick({destination.path()}, &error)) << error;
    driver_.settle();
    EXPECT_EQ(keyPairB().key, readFile(destination.path() + "/adbkey"));
    EXPECT_EQ(keyPairB().pub, readFile(destination.path() + "/adbkey.pub"));
    auto hud = ProgressHUD::HUDForView(screen_->view().get());
    ASSERT_NE(nullptr, hud);
    EXPECT_EQ("ADB Key Pair Exported", hud->label()->text());
    driver_.advance(2.9);
    EXPECT_NE(nullptr, ProgressHUD::HUDForView(screen_->view().get()));
    driver_.advance(0.2);
    EXPECT_EQ(nullptr, ProgressHUD::HUDForView(screen_->view().get()));
}

// Picked files that do not make a usable pair: the working pair stays,
// byte for byte, and the alert says why.
TEST_F(KeysScreenTest, ImportingAnInvalidPairKeepsTheWorkingOneAndSaysWhy) {
    TempDir picked;
    const std::string binary = picked.path() + "/photo.pub";
    const std::string plain_key = picked.path() + "/adbkey";
    const std::string broken_key = picked.path() + "/broken.pem";
    const std::string made_up_pub = picked.path() + "/adbkey.pub";
    std::ofstream(binary, std::ios::binary) << std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
    std::ofstream(plain_key) << "garbage";
    std::ofstream(broken_key) << "-----BEGIN PRIVATE KEY-----\nMIIEvQ==\n-----END PRIVATE KEY-----\n";
    std::ofstream(made_up_pub) << "QUFB me@box\n";
    const std::string refused = std::string("Vistle | ") + AdbKeyPairStore::kNotSavedMessage;
    struct Case {
        const char* why;
        std::vector<std::string> picked;
        std::string alert;
    } const cases[] = {
            {"only a file that is no text", {binary},
             "Vistle | Import ADB Key Failed:\n" + binary + ": not UTF-8 text | [OK]"},
            {"a word as the key, with a made-up .pub", {plain_key, made_up_pub},
             refused + "the public key is not in the adb public key form (base64 of the 524-byte adb public key "
                       "record, a space, then user@host).\n\nNot taken in:\n" +
                     plain_key + ": " + AdbKeyPairStore::kNeitherKeyNorPub + " | [OK]"},
            {"a key that does not parse, with the working .pub", {broken_key},
             refused + "the private key is not an RSA private key in PEM form (\"-----BEGIN PRIVATE KEY-----\" "
                       "...). | [OK]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string error;
        DocumentPickerViewController* picker = nullptr;
        ASSERT_NO_FATAL_FAILURE(openImportPicker(&picker));
        ASSERT_TRUE(picker->pick(c.picked, &error)) << error;
        driver_.settle();
        EXPECT_EQ(c.alert, driver_.alertText());
        answer("OK");
        EXPECT_EQ(keyPairA().key, readFile(screen_->adbKeyPath()));
        EXPECT_EQ(keyPairA().pub, readFile(screen_->adbPubKeyPath()));
        screen_->keyTextView()->setText(keyPairA().key);
        screen_->pubkeyTextView()->setText(keyPairA().pub);
    }
}

TEST_F(KeysScreenTest, LeavingAsksOnlyAfterThePrivateKeyChanged) {
    std::string error;
    ASSERT_TRUE(driver_.type(screen_->pubkeyTextView(), " x", &error)) << error;
    ASSERT_TRUE(driver_.tap(driver_.find("Cancel"), &error)) << error;
    driver_.settle();
    EXPECT_EQ("", driver_.alertText()) << "only the private key is compared";
}

// The keys are read while the screen is being built, before it is in a
// window: their load failures are shown once the screen is.
TEST_F(KeysScreenTest, LoadFailuresAreShownOnceTheScreenIs) {
    enum class Shown { Presented, AsRoot };
    struct Case {
        const char* name;
        bool keyIsFolder;  // else missing
        Shown shown;
    } cases[] = {
            {"key a folder, pub missing, presented as the More menu does", true, Shown::Presented},
            {"key missing, pub missing, the window's root", false, Shown::AsRoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::string error;
        ASSERT_TRUE(foundation::createDirectories(home.path() + "/.android", 0700, &error)) << error;
        if (c.keyIsFolder) {
            ASSERT_EQ(0, mkdir((home.path() + "/.android/adbkey").c_str(), 0700));
        }
        auto keys = std::make_shared<KeysViewController>(home.path());
        std::shared_ptr<Window> window;
        if (c.shown == Shown::Presented) {
            screen_->present(std::make_shared<NavigationController>(keys), true);
        } else {
            window = Window::create();
            window->setRootViewController(std::make_shared<NavigationController>(keys));
            window->makeKeyAndVisible();
        }
        driver_.settle();
        EXPECT_NE(std::string::npos, driver_.alertText().find("| Load ADB Key Failed: ")) << driver_.alertText();
        answer("OK");
        EXPECT_NE(std::string::npos, driver_.alertText().find("| Load ADB PubKey Failed: ")) << driver_.alertText();
        answer("OK");
        EXPECT_EQ("", driver_.alertText());
        EXPECT_EQ("", keys->keyTextView()->text());
        if (c.shown == Shown::Presented) {
            screen_->navigationController()->dismiss(false);
        } else {
            window->setVisible(false);
            window_->makeKeyAndVisible();
        }
        driver_.settle();
    }
}

// The export's toast sits over the public key's text: in either style its
// box hides that text and its own text stands out from the box.
TEST_F(KeysScreenTest, TheExportToastIsReadableOverTextInBothStyles) {
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n";
    for (UserInterfaceStyle style : {UserInterfaceStyle::Light, UserInterfaceStyle::Dark}) {
        SCOPED_TRACE(styleName(style));
        window_->setOverrideUserInterfaceStyle(style);
        screen_->keyTextView()->setText(lines);
        screen_->pubkeyTextView()->setText(lines);
        TempDir destination;
        screen_->navigationItem().rightBarButtonItem()->perform();
        driver_.settle();
        auto* picker =
                dynamic_cast<DocumentPickerViewController*>(screen_->navigationController()->presentedViewController());
        ASSERT_NE(nullptr, picker);
        std::string error;
        ASSERT_TRUE(picker->pick({destination.path()}, &error)) << error;
        driver_.settle();
        auto hud = ProgressHUD::HUDForView(screen_->view().get());
        ASSERT_NE(nullptr, hud);
        ASSERT_EQ("ADB Key Pair Exported", hud->label()->text());

        constexpr double scale = 2;
        SDL_Surface* surface = renderViewToSurface(*window_, scale, &error);
        ASSERT_NE(nullptr, surface) << error;
        auto px = [&](double points) { return static_cast<int>(std::floor(points * scale)); };
        Rect box = hud->bezel()->convertRect(hud->bezel()->bounds(), nullptr);
        Rect text = hud->label()->convertRect(hud->label()->bounds(), nullptr);
        // Clear of the rounded corners and of the toast's own text.
        Rect inside(box.minX() + 6, box.minY() + 6, box.width() - 12, box.height() - 12);
        RgbPixel background = surfacePixel(surface, px(inside.minX()), px(inside.minY()));
        int showing_through = 0;
        for (int y = px(inside.minY()); y < px(inside.maxY()); ++y) {
            for (int x = px(inside.minX()); x < px(inside.maxX()); ++x) {
                if (text.contains(Point{x / scale, y / scale})) continue;
                RgbPixel p = surfacePixel(surface, x, y);
                showing_through += std::abs(p.r - background.r) + std::abs(p.g - background.g) +
                                           std::abs(p.b - background.b) >
                                   12;
            }
        }
        EXPECT_EQ(0, showing_through) << "pixels of the box that differ from its colour ("
                                      << background.r << "," << background.g << "," << background.b << ")";
        RgbPixel ink;
        double ratio = strongestInk(surface, px(text.minX()), px(text.minY()), px(text.width()), px(text.height()),
                                    background, &ink);
        std::cout << styleName(style) << ": toast text (" << ink.r << "," << ink.g << "," << ink.b << ") on ("
                  << background.r << "," << background.g << "," << background.b << "), contrast " << ratio << "\n";
        EXPECT_GE(ratio, 4.5) << "text (" << ink.r << "," << ink.g << "," << ink.b << ") on (" << background.r << ","
                              << background.g << "," << background.b << ")";
        SDL_FreeSurface(surface);
        hud->hideAnimated(false);
        driver_.settle();
    }
}
