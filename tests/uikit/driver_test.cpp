// The driver and the prompt's commands on a screen built with the view
// builder: dump shows it, tap and type change it, alerts are read and
// answered, snapshot draws it.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "SettingsStore.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Driver.h"
#include "UIKit/Prompt.h"
#include "UIKit/Switch.h"
#include "UIKit/Window.h"
#include "demo_screen.h"
#include "png_reader.h"

using namespace uikit;

namespace {

// Each test gets its own temporary data directory, the manual clock, and the demo screen shown in
// a key window.
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vistle-driver-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the created directory's
        // name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The third argument, 1, overwrites any value an earlier test set, so this test's
        // directory is the one in effect before the screen is built.
        setenv("VISTLE_DATA_DIR", dir_.c_str(), 1);
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        window_ = showDemoScreen();
        driver_.settle();
    }
    void TearDown() override {
        // The error_code overload reports a failure in the ignored code instead of throwing during
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The dump line of the view bound to `key`.
    std::string lineFor(const std::string& key) {
        std::istringstream lines(driver_.dump());
        std::string line;
        while (std::getline(lines, line)) {
            // The leading space keeps a key from matching inside another attribute that ends in
            // "key=". If no line matches, the empty result makes the caller's contains check fail.
            if (line.find(" key=" + key) != std::string::npos) {
                return line;
            }
        }
        return "";
    }

    // The centre of a view in snapshot pixels (scale 2).
    static std::pair<int, int> pixelOf(const View& view, double dx, double dy) {
        // Converts the view's bounds to window points, then adds the offset and doubles, since
        // snapshots are drawn at scale 2. A view at (15,100) with offsets 12 and 15 gives pixel
        // (54,230).
        Rect r = view.convertRect(view.bounds(), nullptr);
        return {static_cast<int>((r.minX() + dx) * 2), static_cast<int>((r.minY() + dy) * 2)};
    }

    std::string dir_;
    std::shared_ptr<Window> window_;
    Driver driver_;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(DriverTest, DumpShowsTheScreen) {
    std::string dump = driver_.dump();
    // The window is line @0 of the dump; resolve("@0") in a later test relies on this.
    EXPECT_TRUE(contains(dump, "@0   UIWindow (0,0 390x844) style=light key")) << dump;
    EXPECT_TRUE(contains(dump, "vc=UINavigationController")) << dump;
    EXPECT_TRUE(contains(dump, "UIScrollView (0,64 390x780) vc=DemoScreen title=\"Demo\"")) << dump;
    EXPECT_TRUE(contains(dump, "UILabel")) << dump;
    EXPECT_TRUE(contains(dump, "text=\"Demo Settings\" font=bold 18 color=#000000ff")) << dump;
    EXPECT_TRUE(contains(dump, "placeholder=\"ADB Host\"")) << dump;
    EXPECT_TRUE(contains(dump, "border=#0000004d/2 radius=5")) << dump;
    EXPECT_TRUE(contains(lineFor("stay-awake"), "VistleSwitch")) << dump;
    EXPECT_TRUE(contains(lineFor("stay-awake"), " off ")) << lineFor("stay-awake");
    EXPECT_TRUE(contains(dump, "UIButton")) << dump;
    EXPECT_TRUE(contains(dump, "title=\"Save\" color=#ffffffff font=bold 16")) << dump;
    EXPECT_TRUE(contains(dump, "bg=#000000ff")) << dump;
    // Frames: below a 5-point spacer and the title (bold 18: 21.6 points
    // high), 12 points apart, in a form 30 points narrower than the screen.
    EXPECT_TRUE(contains(lineFor("adb-host"), "(0,50.6 360x40)")) << lineFor("adb-host");
    // The 30 points are split evenly, so the stack starts at x 15.
    EXPECT_TRUE(contains(dump, "UIStackView (15,0 360x")) << dump;

    // The same screen dumped in dark style: the background and the title's colour change with the
    // style.
    window_->setOverrideUserInterfaceStyle(UserInterfaceStyle::Dark);
    dump = driver_.dump();
    EXPECT_TRUE(contains(dump, "style=dark")) << dump;
    EXPECT_TRUE(contains(dump, "vc=DemoScreen title=\"Demo\" offset={0, 0} content={0, 0} bg=#1a1a1aff")) << dump;
    EXPECT_TRUE(contains(dump, "text=\"Demo Settings\" font=bold 18 color=#ffffffff")) << dump;
}

TEST_F(DriverTest, TapTypeAndAnswerChangeTheScreenAndStoreWhenUsed) {
    std::string error;
    // findByOptionKey finds the switch bound to the "stay-awake" settings key, and a tap flips it
    // on.
    ASSERT_TRUE(driver_.tap(driver_.findByOptionKey("stay-awake"), &error)) << error;
    EXPECT_TRUE(contains(lineFor("stay-awake"), " on ")) << lineFor("stay-awake");
    ASSERT_TRUE(driver_.type(driver_.find("ADB Host"), "10.0.0.5", &error)) << error;
    EXPECT_TRUE(contains(lineFor("adb-host"), "text=\"10.0.0.5\"")) << lineFor("adb-host");
    EXPECT_TRUE(contains(lineFor("adb-host"), " editing ")) << lineFor("adb-host");
    EXPECT_TRUE(contains(lineFor("adb-host"), " first-responder")) << lineFor("adb-host");
    // Typing changes only the field; nothing is stored until Save.
    EXPECT_EQ(SettingsStore::load("adb-host"), std::nullopt);

    ASSERT_TRUE(driver_.tap("Save", &error)) << error;
    // alertText reads as title | message | [actions].
    EXPECT_EQ(driver_.alertText(), "Vistle | Saved 10.0.0.5 | [OK]");
    EXPECT_FALSE(Application::shared().isKeyboardVisible()) << "saving ended editing";
    EXPECT_EQ(SettingsStore::load("adb-host"), SettingsValue(std::string("10.0.0.5")));
    EXPECT_EQ(SettingsStore::load("stay-awake"), SettingsValue(true));
    EXPECT_EQ(SettingsStore::load("turn-screen-off"), SettingsValue(false));
    // While the alert is up it covers the Save button, so the tap fails and the error names what
    // covers it.
    EXPECT_FALSE(driver_.tap("Save", &error)) << "the alert covers the screen";
    EXPECT_TRUE(contains(error, "covered by")) << error;
    ASSERT_TRUE(driver_.answer("OK", &error)) << error;
    // Answering the alert dismisses it.
    EXPECT_EQ(driver_.alert(), nullptr);

    EXPECT_FALSE(driver_.tap("Nothing like this", &error));
    EXPECT_EQ(error, "nothing shows \"Nothing like this\"");
    // resolve reads @N names from the most recent dump, so a fresh dump is taken first.
    driver_.dump();
    std::shared_ptr<View> first = driver_.resolve("@0", &error);
    EXPECT_EQ(first.get(), window_.get()) << "@N names a line of the last dump";
}

TEST_F(DriverTest, SnapshotShowsLabelsAndSwitchesInTheirStates) {
    std::string error;
    // One on, one off, by taps (whatever an earlier test in this process stored).
    for (auto [key, on] : {std::pair{"stay-awake", true}, std::pair{"turn-screen-off", false}}) {
        auto toggle = std::static_pointer_cast<Switch>(driver_.findByOptionKey(key));
        if (toggle->isOn() != on) {
            ASSERT_TRUE(driver_.tap(toggle, &error)) << error;
        }
        ASSERT_EQ(toggle->isOn(), on) << key;
    }
    std::string path = dir_ + "/demo.png";
    ASSERT_TRUE(driver_.snapshot(path, &error)) << error;
    if (const char* keep = getenv("VISTLE_KEEP_SNAPSHOT")) {
        std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    }
    Picture picture;
    ASSERT_TRUE(readPng(path, &picture, &error)) << error;
    // The 390x844 window at scale 2.
    EXPECT_EQ(picture.width, 780);
    EXPECT_EQ(picture.height, 1688);

    auto on = driver_.findByOptionKey("stay-awake");
    auto off = driver_.findByOptionKey("turn-screen-off");
    // The offsets are points from the switch's top-left. The on track's colour is checked exactly.
    auto [on_x, on_y] = pixelOf(*on, 12, 15);  // the track's left part, beside the knob
    Picture::Pixel green = picture.at(on_x, on_y);
    EXPECT_EQ(green.r, 52);
    EXPECT_EQ(green.g, 199);
    EXPECT_EQ(green.b, 89);
    auto [knob_x, knob_y] = pixelOf(*on, 36, 15);
    EXPECT_EQ(picture.at(knob_x, knob_y).r, 255) << "the knob sits right when on";
    // An off switch has a light track at x 40 and its white knob at x 14, the reverse of the on
    // switch.
    auto [off_x, off_y] = pixelOf(*off, 40, 15);
    Picture::Pixel gray = picture.at(off_x, off_y);
    EXPECT_EQ(gray.r, 232) << "an off switch shows a light track on the right";
    auto [off_knob_x, off_knob_y] = pixelOf(*off, 14, 15);
    EXPECT_EQ(picture.at(off_knob_x, off_knob_y).r, 255);

    // The label's text is drawn: dark pixels inside its frame, none around it.
    auto label = driver_.find("Stay Awake:");
    ASSERT_NE(label, nullptr);
    Rect r = label->convertRect(label->bounds(), nullptr);
    int dark = 0;
    // Scans the label's frame in snapshot pixels and counts pixels whose red byte is under 100.
    for (int y = static_cast<int>(r.minY() * 2); y < static_cast<int>(r.maxY() * 2); ++y) {
        for (int x = static_cast<int>(r.minX() * 2); x < static_cast<int>(r.maxX() * 2); ++x) {
            dark += picture.at(x, y).r < 100;
        }
    }
    EXPECT_GT(dark, 200) << "the text \"Stay Awake:\" is drawn";
    // A point 5 points above the label, near its right end, which must be the white background. r
    // has the same width as the bounds.
    auto [bg_x, bg_y] = pixelOf(*label, r.width() - 2, -5);
    EXPECT_EQ(picture.at(bg_x, bg_y).r, 255) << "white background around it";
}

TEST_F(DriverTest, PromptCommandsWorkOnTheScreen) {
    // Records every URL it is given and handles only those whose host is "adb". Its answer decides
    // between "opened" and "not handled".
    struct UrlDelegate : ApplicationDelegate {
        std::vector<std::string> urls;
        bool openURL(Application&, const foundation::URL& url) override {
            urls.push_back(url.absoluteString());
            return url.host() == "adb";
        }
    };
    auto delegate = std::make_shared<UrlDelegate>();
    Application::shared().setDelegate(delegate);
    Application::shared().launch();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string error;
    // Commands here are run with execute, and its answers are read from the returned string.
    std::unique_ptr<Prompt> prompt = Prompt::attach(fds[0], fds[1], &error);
    ASSERT_NE(prompt, nullptr) << error;
    close(fds[0]);
    close(fds[1]);

    std::string dump = prompt->execute("dump");
    EXPECT_TRUE(contains(dump, "text=\"Demo Settings\"")) << dump;
    // A "key:" target selects a view by its settings key.
    EXPECT_EQ(prompt->execute("tap key:turn-screen-off"), "ok\n");
    EXPECT_TRUE(contains(lineFor("turn-screen-off"), " on "));
    EXPECT_EQ(prompt->execute("type key:adb-host 192.168.1.2"), "ok\n");
    EXPECT_EQ(prompt->execute("type \"ADB Host\" fe80::1"), "ok\n") << "a field is also found by its placeholder";
    EXPECT_TRUE(contains(lineFor("adb-host"), "text=\"fe80::1\"")) << "type replaces the text";
    // When a tap brings up an alert, the answer adds an "alert:" line in the same form as
    // alertText.
    EXPECT_EQ(prompt->execute("tap Save"), "ok\nalert: Vistle | Saved fe80::1 | [OK]\n");
    // An unknown action title is answered with the actions the alert offers.
    EXPECT_EQ(prompt->execute("answer Cancel"), "error: the alert has no \"Cancel\"; it offers: [OK]\n");
    EXPECT_EQ(prompt->execute("answer OK"), "ok\n");
    std::string path = dir_ + "/prompt.png";
    EXPECT_EQ(prompt->execute("snapshot " + path), "wrote " + path + "\n");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(prompt->execute("open-url vistle2://adb"), "opened\n");
    EXPECT_EQ(prompt->execute("open-url vistle2://10.0.0.5:5555?max-size=1024"), "not handled\n");
    EXPECT_EQ(delegate->urls, (std::vector<std::string>{"vistle2://adb", "vistle2://10.0.0.5:5555?max-size=1024"}));
    // An empty argument is an error whose message ends in the empty text.
    EXPECT_EQ(prompt->execute("open-url"), "error: not a URL: \n");
    EXPECT_EQ(prompt->execute("background"), "ok\n");
    EXPECT_EQ(Application::shared().state(), ApplicationState::Background);
    EXPECT_EQ(prompt->execute("foreground"), "ok\n");
    EXPECT_EQ(Application::shared().state(), ApplicationState::Active);
    EXPECT_TRUE(contains(prompt->execute("fly"), "error: unknown command \"fly\"; commands: dump, tap TARGET"));
    // An empty line gets no answer.
    EXPECT_EQ(prompt->execute(""), "");
    bool quit = false;
    prompt->setQuitHandler([&] { quit = true; });
    // "bye" is answered at once, and the handler has run by the time the driver has settled.
    EXPECT_EQ(prompt->execute("quit"), "bye\n");
    driver_.settle();
    EXPECT_TRUE(quit);
}

// An alert whose message has line breaks is told on one line, its breaks
// (and backslashes) escaped as the dump escapes them.
TEST_F(DriverTest, PromptTellsAMultiLineAlertOnOneLine) {
    Application::shared().launch();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string error;
    std::unique_ptr<Prompt> prompt = Prompt::attach(fds[0], fds[1], &error);
    ASSERT_NE(prompt, nullptr) << error;
    close(fds[0]);
    close(fds[1]);
    auto alert = AlertController::create("Vistle", "ADB Connect Failed:\nfailed to connect to 'a\\b'\n",
                                         AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Cancel));
    window_->rootViewController()->present(alert, false);
    driver_.settle();
    std::string answer = prompt->execute("dump");
    // rfind takes the last "alert:" line of the dump's answer.
    std::string told = answer.substr(answer.rfind("alert: "));
    // Each line break becomes \n and each backslash is doubled, so 'a\b' is told as 'a\\b'.
    EXPECT_EQ(told, "alert: Vistle | ADB Connect Failed:\\nfailed to connect to 'a\\\\b'\\n | [OK]\n");
    EXPECT_EQ(prompt->execute("answer OK"), "ok\n");
}

// The terminal end of the prompt, on pipes: lines written to it, the answers
// read back while the main loop runs.
class PromptPipesTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        Application::shared().launch();
        int in[2];
        int out[2];
        ASSERT_EQ(pipe(in), 0);
        // The answer pipe is non-blocking, so run's read loop ends with -1 once the pipe is empty
        // instead of waiting.
        ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
        std::string error;
        prompt_ = Prompt::attach(in[0], out[1], &error);
        ASSERT_NE(prompt_, nullptr) << error;
        close(in[0]);
        close(out[1]);
        // The test keeps the write end of the input pipe and the read end of the answer pipe.
        input_ = in[1];
        output_ = out[0];
        prompt_->setQuitHandler([this] { ++quits_; });
    }
    void TearDown() override {
        // The prompt is destroyed before the pipe ends it used are closed.
        prompt_.reset();
        // endInput may already have closed the input and set it to -1.
        if (input_ >= 0) close(input_);
        close(output_);
        DriverTest::TearDown();
    }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void endInput() {
        // Closing the write end gives the prompt's reader end of input.
        close(input_);
        input_ = -1;
    }
    // Runs the main loop for a while (the reader posts from its thread) and
    // returns what the prompt wrote meanwhile.
    std::string run(double seconds = 0.3) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // A zero timeout runs whatever is pending and returns. Posted lines run only here, so
            // the loop keeps polling, sleeping 10 ms each round, until the time is up.
            foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(output_, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    std::unique_ptr<Prompt> prompt_;
    int input_ = -1;
    int output_ = -1;
    int quits_ = 0;
};

// Lines held until a notification run once it is posted; the observer goes
// with that post, so a later one (another activation) changes nothing.
TEST_F(PromptPipesTest, LinesHeldUntilANotificationRunAfterItsFirstPostOnly) {
    // Set before start, so the first line is already held.
    prompt_->holdUntil("PromptTestLaunched");
    prompt_->start();
    write("dump\n");
    std::string before = run();
    // "@0 " marks a dump's first line; its absence shows that the held dump has not run.
    EXPECT_EQ(before.find("@0 "), std::string::npos) << "ran before the notification: " << before;

    foundation::NotificationCenter::defaultCenter().post("PromptTestLaunched");
    EXPECT_NE(run().find("@0 "), std::string::npos) << "the held line ran";

    // The second post finds no observer left, so only setReady(true) releases this line.
    prompt_->setReady(false);
    write("dump\n");
    foundation::NotificationCenter::defaultCenter().post("PromptTestLaunched");
    std::string later = run();
    EXPECT_EQ(later.find("@0 "), std::string::npos) << "a second post let the line through: " << later;
    prompt_->setReady(true);
    EXPECT_NE(run().find("@0 "), std::string::npos);
}

// A line that is a single NUL byte is a line like any other (an unknown
// command); only the input's end quits, after the lines before it.
TEST_F(PromptPipesTest, ANulLineIsNoEndOfInput) {
    prompt_->start();
    // std::string with a length of 2 keeps the NUL; a plain "\0\n" literal would end at the NUL.
    write(std::string("\0\n", 2) + "dump\n");
    std::string text = run();
    EXPECT_NE(text.find("error: unknown command"), std::string::npos) << text;
    EXPECT_NE(text.find("@0 "), std::string::npos) << text;
    EXPECT_EQ(quits_, 0) << "a NUL line ended the input";
    // Only the end of input calls the quit handler, and it does so exactly once.
    endInput();
    run();
    EXPECT_EQ(quits_, 1);
}

// Input that ends without a line break after its last line (a script piped
// in, "printf dump"): that line runs, then the end quits; also when the
// lines are held until the app is ready (parameter).
class PromptLastLineTest : public PromptPipesTest, public testing::WithParamInterface<bool> {};

TEST_P(PromptLastLineTest, ALastLineWithoutALineBreakRuns) {
    const bool held = GetParam();
    // When held, the prompt starts not ready, so the unterminated line must wait.
    if (held) prompt_->setReady(false);
    prompt_->start();
    write("dump");
    endInput();
    std::string before = run();
    if (held) {
        EXPECT_EQ(before.find("@0 "), std::string::npos) << before;
        // The end of input has come, yet quit waits for the held line before it.
        EXPECT_EQ(quits_, 0);
        prompt_->setReady(true);
    }
    std::string text = before + run();
    EXPECT_NE(text.find("@0 "), std::string::npos) << text;
    EXPECT_EQ(quits_, 1);
}

// Runs the test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(ReadyOrHeld, PromptLastLineTest, testing::Bool());

TEST(PromptWordsTest, SplitsQuotedAndPlainWords) {
    std::string rest;
    // The first word is split off, and the rest keeps everything after the separating space.
    EXPECT_EQ(splitFirstWord("type key:adb-host 10.0.0.5", &rest), "type");
    EXPECT_EQ(rest, "key:adb-host 10.0.0.5");
    // A quoted first word loses its quotes and keeps its inner spaces and comma.
    EXPECT_EQ(splitFirstWord("\"ADB Port, Default 5555\" 5555", &rest), "ADB Port, Default 5555");
    EXPECT_EQ(rest, "5555");
    EXPECT_EQ(splitFirstWord("  dump  ", &rest), "dump");
    EXPECT_EQ(rest, "");
}
