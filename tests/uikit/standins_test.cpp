// The progress overlay, the document picker, the share sheet and the
// pasteboard (alone, and shared with SDL's clipboard once SDL video is up).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "Foundation/URL.h"
#include "UIKit/ActivityViewController.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Button.h"
#include "UIKit/DocumentPicker.h"
#include "UIKit/Driver.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/LiveInput.h"
#include "UIKit/Pasteboard.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = std::make_shared<foundation::ManualClock>();
        foundation::RunLoop::main().setClock(clock_);
        controller_ = std::make_shared<ViewController>();
        window_ = Window::create();
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
        root_ = controller_->view();
        char pattern[] = "/tmp/vistle-standins-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string file(const std::string& name, const std::string& content) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << content;
        return path;
    }

    std::shared_ptr<foundation::ManualClock> clock_;
    std::shared_ptr<ViewController> controller_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<View> root_;
    std::string dir_;
    Driver driver_;
};

struct PickerDelegate : DocumentPickerDelegate {
    std::vector<std::string> picked;
    bool cancelled = false;
    bool shown_while_told = false;
    void documentPickerDidPickDocumentsAtURLs(DocumentPickerViewController& picker,
                                              const std::vector<foundation::URL>& urls) override {
        shown_while_told = picker.presentingViewController() != nullptr;
        for (const auto& url : urls) {
            picked.push_back(filePath(url));
        }
    }
    void documentPickerWasCancelled(DocumentPickerViewController&) override { cancelled = true; }
};

}  // namespace

TEST_F(StandInTest, ProgressOverlayIsFoundUntilItHidesAndGoesAfterItsFade) {
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(std::string("Connect"), ControlState::Normal);
    button->setFrame(Rect(20, 300, 200, 45));
    root_->addSubview(button);
    EXPECT_EQ(ProgressHUD::HUDForView(root_.get()), nullptr);
    auto hud = ProgressHUD::showHUDAddedTo(root_.get(), true);
    hud->setMinSize({130, 130});
    hud->label()->setNumberOfLines(3);
    hud->label()->setText("ADB\nConnecting..\n[Click to Cancel]");
    int cancels = 0;
    hud->label()->setUserInteractionEnabled(true);
    hud->label()->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++cancels; }));
    driver_.settle();
    EXPECT_EQ(ProgressHUD::HUDForView(root_.get()), hud);
    EXPECT_GE(hud->bezel()->frame().width(), 130);
    EXPECT_GE(hud->bezel()->frame().height(), 130);
    std::string error;
    EXPECT_FALSE(driver_.tap("Connect", &error)) << "the overlay takes the screen's touches";
    ASSERT_TRUE(driver_.tap("[Click to Cancel]", &error)) << error << " (a line of the label)";
    EXPECT_EQ(cancels, 1);

    hud->hideAnimated(true, 5);
    driver_.advance(4.9);
    EXPECT_EQ(ProgressHUD::HUDForView(root_.get()), hud);
    driver_.advance(0.1);
    EXPECT_EQ(ProgressHUD::HUDForView(root_.get()), nullptr) << "hiding: no longer found";
    EXPECT_EQ(hud->superview(), root_.get()) << "still fading";
    driver_.advance(0.3);
    EXPECT_EQ(hud->superview(), nullptr);
    EXPECT_TRUE(driver_.tap("Connect", &error)) << error;

    auto text_only = ProgressHUD::showHUDAddedTo(root_.get(), true);
    text_only->setMode(ProgressHUDMode::Text);
    text_only->label()->setText("ADB Key Pair Exported");
    driver_.settle();
    EXPECT_NE(driver_.dump().find("mode=text"), std::string::npos);
    text_only->hideAnimated(false);
    EXPECT_EQ(text_only->superview(), nullptr) << "without animation it goes at once";
}

TEST_F(StandInTest, DocumentPickerImportsNamedFilesAndDismissesBeforeTellingItsDelegate) {
    std::string key = file("adbkey", "-----BEGIN PRIVATE KEY-----\n");
    std::string pub = file("my key.pub", "QAAAA user@host\n");
    auto delegate = std::make_shared<PickerDelegate>();
    auto picker = DocumentPickerViewController::forImporting({"public.item"}, DocumentPickerMode::Import);
    picker->setDelegate(delegate);
    controller_->present(picker, true);
    std::string error;
    ASSERT_TRUE(driver_.type(driver_.findByOptionKey("document-picker-path"), key + ":" + pub, &error)) << error;
    ASSERT_TRUE(driver_.tap("Done", &error)) << error;
    EXPECT_TRUE(delegate->picked.empty()) << "one file only without multiple selection";
    EXPECT_NE(driver_.find("choose one file"), nullptr) << "the picker says why and stays";

    picker->setAllowsMultipleSelection(true);
    ASSERT_TRUE(driver_.tap("Done", &error)) << error;
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{key, pub}));
    EXPECT_FALSE(delegate->shown_while_told);
    EXPECT_EQ(controller_->presentedViewController(), nullptr);

    auto again = DocumentPickerViewController::forImporting({"public.item"}, DocumentPickerMode::Import);
    again->setDelegate(delegate);
    controller_->present(again, true);
    ASSERT_TRUE(driver_.tap("Cancel", &error)) << error;
    EXPECT_TRUE(delegate->cancelled);
    EXPECT_EQ(delegate->picked.size(), 2u);
    EXPECT_FALSE(again->pick({dir_ + "/missing"}, &error));
    EXPECT_EQ(error, "no such file: " + dir_ + "/missing");
}

TEST_F(StandInTest, DocumentPickerExportsCopiesIntoTheChosenFolder) {
    std::string key = file("adbkey", "private");
    std::string pub = file("adbkey.pub", "public");
    std::filesystem::create_directory(dir_ + "/out");
    auto delegate = std::make_shared<PickerDelegate>();
    auto picker = DocumentPickerViewController::forExporting({*fileURL(key), *fileURL(pub)});
    EXPECT_EQ(picker->documentPickerMode(), DocumentPickerMode::ExportToService);
    picker->setDelegate(delegate);
    controller_->present(picker, true);
    std::string error;
    EXPECT_FALSE(picker->pick({key}, &error)) << "a file is no folder";
    ASSERT_TRUE(picker->pick({dir_ + "/out"}, &error)) << error;
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{dir_ + "/out/adbkey", dir_ + "/out/adbkey.pub"}));
    EXPECT_EQ(readFile(dir_ + "/out/adbkey.pub"), "public");
}

// Enter in the path field, as on a desktop's file dialog, presses Done: in
// the file picker and in the folder picker, and a wrong path keeps it open.
TEST_F(StandInTest, EnterInADocumentPickersPathFieldPressesDone) {
    std::string key = file("adbkey", "private");
    std::filesystem::create_directory(dir_ + "/out");
    struct Case {
        const char* name;
        bool exporting;
        std::string path;
        SDL_Keycode enter;
        std::vector<std::string> picked;  // empty: the picker stays, saying why
    } cases[] = {
            {"file picker", false, key, SDLK_RETURN, {key}},
            {"folder picker", true, dir_ + "/out", SDLK_KP_ENTER, {dir_ + "/out/adbkey"}},
            {"a file that is not there", false, dir_ + "/missing", SDLK_RETURN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<PickerDelegate>();
        auto picker = c.exporting ? DocumentPickerViewController::forExporting({*fileURL(key)})
                                  : DocumentPickerViewController::forImporting({"public.item"},
                                                                               DocumentPickerMode::Import);
        picker->setDelegate(delegate);
        controller_->present(picker, true);
        std::string error;
        ASSERT_TRUE(driver_.type(driver_.findByOptionKey("document-picker-path"), c.path, &error)) << error;
        SDL_KeyboardEvent enter{};
        enter.type = SDL_KEYDOWN;
        enter.keysym.sym = c.enter;
        handleKeyDown(enter, *window_);
        driver_.settle();
        EXPECT_EQ(delegate->picked, c.picked);
        EXPECT_EQ(controller_->presentedViewController() != nullptr, c.picked.empty());
        if (c.picked.empty()) {
            EXPECT_NE(driver_.find("no such file: " + c.path), nullptr);
            picker->cancel();
            driver_.settle();
        }
    }
}

TEST_F(StandInTest, ShareSheetSavesItsItemsOrCloses) {
    auto sheet = std::make_shared<ActivityViewController>(std::vector<std::string>{"line one\n", "line two\n"});
    std::vector<bool> completions;
    sheet->setCompletion([&](bool completed) { completions.push_back(completed); });
    controller_->present(sheet, true);
    std::string error;
    std::string path = dir_ + "/shared.txt";
    ASSERT_TRUE(driver_.type(driver_.findByOptionKey("activity-save-path"), path, &error)) << error;
    ASSERT_TRUE(driver_.tap("Save", &error)) << error;
    EXPECT_EQ(readFile(path), "line one\nline two\n");
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(controller_->presentedViewController(), nullptr);

    auto again = std::make_shared<ActivityViewController>(std::vector<std::string>{"x"});
    again->setCompletion([&](bool completed) { completions.push_back(completed); });
    controller_->present(again, true);
    ASSERT_TRUE(driver_.tap("Close", &error)) << error;
    EXPECT_EQ(completions, (std::vector<bool>{true, false}));
}

TEST(FileURLTest, PathsRoundTripThroughFileURLs) {
    std::optional<foundation::URL> url = fileURL("/tmp/a dir/adbkey.pub");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "file:///tmp/a%20dir/adbkey.pub");
    EXPECT_EQ(filePath(*url), "/tmp/a dir/adbkey.pub");
    EXPECT_EQ(filePath(*foundation::URL::parse("https://example.org/x")), "");
}

TEST(PasteboardTest, KeepsTextAndURLs) {
    Pasteboard& board = Pasteboard::general();
    EXPECT_EQ(board.url(), std::nullopt);
    board.setURL(*foundation::URL::parse("vistle2://10.0.0.5:5555?max-size=1024"));
    EXPECT_EQ(board.string(), std::optional<std::string>("vistle2://10.0.0.5:5555?max-size=1024"));
    EXPECT_EQ(board.url()->host(), "10.0.0.5");
    board.setString("plain words");
    EXPECT_EQ(board.url(), std::nullopt) << "text that is no URL";
}

TEST(PasteboardTest, SharesSDLsClipboardOnceVideoIsUp) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Pasteboard& board = Pasteboard::general();
    board.setString("before SDL");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    board.setString("copied in the app");
    char* text = SDL_GetClipboardText();
    EXPECT_STREQ(text, "copied in the app");
    SDL_free(text);
    SDL_SetClipboardText("from the device");
    EXPECT_EQ(board.string(), std::optional<std::string>("from the device"));
    SDL_Quit();
}

// Web pages opened by the app go to the desktop's opener (here a script that
// notes its arguments); other URLs do not.
TEST(DesktopOpenerTest, WebPagesGoToTheOpenerAsOneArgument) {
    char folder[] = "/tmp/vistle-opener-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string script = std::string(folder) + "/opener";
    const std::string noted = std::string(folder) + "/noted";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << noted << "'\n";
    }
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    setenv("VISTLE_URL_OPENER", script.c_str(), 1);

    const std::string page = "https://example.org/help?a=1&b=$(reboot)";
    std::optional<foundation::URL> url = foundation::URL::parse(page);
    ASSERT_TRUE(url);
    uikit::Application::shared().openURL(*url);
    std::optional<foundation::URL> file = foundation::URL::parse("file:///etc/passwd");
    ASSERT_TRUE(file);
    uikit::Application::shared().openURL(*file);

    std::string text;
    for (int i = 0; i < 3000 && text.empty(); ++i) {
        std::ifstream in(noted);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.empty()) usleep(10000);
    }
    EXPECT_EQ(text, url->absoluteString() + "|");
    usleep(200000);
    std::ifstream again(noted);
    std::string all((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, text) << "the file URL was not handed over";
    setenv("VISTLE_URL_OPENER", "none", 1);
    std::filesystem::remove_all(folder);
}

// An alert that comes while another is shown waits and follows it, in
// order; none is dropped, also when the first one's action replaces the
// window's screen.
TEST(AlertQueueTest, AlertsWaitBehindTheOneShown) {
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    auto window = uikit::Window::create();
    auto first_screen = std::make_shared<uikit::ViewController>();
    window->setRootViewController(first_screen);
    window->makeKeyAndVisible();
    uikit::Driver driver;
    driver.settle();
    auto alert = [](const std::string& message) {
        auto made = uikit::AlertController::create("Vistle", message, uikit::AlertControllerStyle::Alert);
        made->addAction(uikit::AlertAction::create("OK", uikit::AlertActionStyle::Cancel));
        return made;
    };
    auto replacing = alert("first");
    std::weak_ptr<uikit::Window> weak = window;
    replacing->addAction(uikit::AlertAction::create("Replace", uikit::AlertActionStyle::Default, [weak](uikit::AlertAction&) {
        if (auto w = weak.lock()) w->setRootViewController(std::make_shared<uikit::ViewController>());
    }));
    first_screen->present(replacing, true);
    first_screen->present(alert("second"), true);
    first_screen->present(alert("third"), true);
    driver.settle();
    EXPECT_EQ(2u, window->queuedAlertCount());
    EXPECT_EQ("Vistle | first | [OK] [Replace]", driver.alertText());

    std::string error;
    ASSERT_TRUE(driver.answer("Replace", &error)) << error;
    driver.settle();
    EXPECT_NE(first_screen.get(), window->rootViewController());
    EXPECT_EQ("Vistle | second | [OK]", driver.alertText());
    ASSERT_TRUE(driver.answer("OK", &error)) << error;
    driver.settle();
    EXPECT_EQ("Vistle | third | [OK]", driver.alertText());
    ASSERT_TRUE(driver.answer("OK", &error)) << error;
    driver.settle();
    EXPECT_EQ("", driver.alertText());
    EXPECT_EQ(0u, window->queuedAlertCount());
}
