// The app's screens in real windows on a virtual X server: a person's
// clicks, keys and wheel (real X events through xdotool) work them, and the
// windows show what the snapshot renderer draws.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "devsim/device_simulator.h"
#include "live_app_test.h"
#include "png_reader.h"
#include "support/ink.h"
#include "support/long_log_lines.h"

namespace {

long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = atol(field.c_str());
        if (i == 15) {
            stime = atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// An idle main window costs under 1% of a core. A sanitizer's
// instrumentation makes each instruction of the whole process several times
// dearer (about 2.5 times here): its build gets three times the budget.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIVE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LIVE_TEST_SANITIZED 1
#endif
#endif
#ifdef LIVE_TEST_SANITIZED
constexpr double kIdleBudget = 0.03;
#else
constexpr double kIdleBudget = 0.01;
#endif

// Whether the app's adb server has written its key pair under `dataDir`.
bool hasKeyPair(const std::string& dataDir) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dataDir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() == "adbkey.pub") return true;
    }
    return false;
}

// Whether the pixel rows of window points [top, bottom) hold ink across
// [left, right).
bool inkIn(const Screenshot& shot, double scale, double left, double right, double top, double bottom,
           const Rgb& background) {
    PixelGrid<Rgb> grid{shot.width, shot.height, [&shot](int x, int y) { return shot.at(x, y); }};
    return inkInPixels(grid, static_cast<int>(left * scale), static_cast<int>(right * scale),
                       static_cast<int>(std::ceil(top * scale)), static_cast<int>(bottom * scale), background);
}

class LiveWindowsTest : public LiveAppTest {
  protected:
    // Opens an entry of the ADB screen's "More" menu.
    void openFromMoreMenu(const std::string& title) {
        clickOn("image=More");
        clickOn("title=\"" + title + "\"");
    }

    // The More menu's style entry, then the alert that says what it became.
    void switchStyle(const std::string& from) {
        clickOn("image=More", [](const std::string& d) { return !hasAlert(d); });
        clickOn("title=\"Switch Interface Mode(" + from + ")\"", hasAlert);
        clickOn("title=\"OK\"", hasAlert);
        std::string dump;
        ASSERT_TRUE(waitForDump(*app_, isADBScreen, &dump)) << dump;
    }

    // The logs screen, opened from the More menu, shows text from its top
    // line band down to its last or the one above it (the empty line after
    // the log's final line break): the log's newest lines. `dark`: its
    // background is the dark style's.
    void expectLogsOpenAtTheirTail(bool dark) {
        openFromMoreMenu("Show detailed vistle logs");
        std::string dump;
        ASSERT_TRUE(waitForDump(
                *app_, [](const std::string& d) { return d.find("UITextView") != std::string::npos; }, &dump))
                << dump;
        ViewRect logs = LiveApp::find(dump, "UITextView");
        double scale = app_->scale(window_);
        ASSERT_GT(scale, 0);
        const double line = 13 * 1.2;  // the screen's font
        const double bottom = logs.y + logs.height - 8;
        std::string last;
        bool shown = waitUntil(
                [&] {
                    Screenshot shot;
                    if (!LiveApp::capture(window_, &shot)) return false;
                    // In the text view's left inset, where no text is drawn.
                    const Rgb& background = shot.at(static_cast<int>((logs.x + 2) * scale),
                                                    static_cast<int>((logs.y + logs.height / 2) * scale));
                    bool dark_shown = background.r < 80 && background.g < 80 && background.b < 80;
                    std::ostringstream seen;
                    seen << "background (" << background.r << "," << background.g << "," << background.b << ")";
                    int blank = 0;
                    bool tail = false;
                    for (int band = 0; bottom - (band + 1) * line >= logs.y + 8; ++band) {
                        bool ink = inkIn(shot, scale, logs.x + 5, logs.x + logs.width - 5,
                                         bottom - (band + 1) * line, bottom - band * line, background);
                        if (band < 2) {
                            tail = tail || ink;
                        } else {
                            blank += !ink;
                        }
                    }
                    seen << ", text in the last two line bands: " << tail << ", blank bands above: " << blank;
                    last = seen.str();
                    return dark_shown == dark && tail && blank == 0;
                },
                std::chrono::seconds(20));
        EXPECT_TRUE(shown) << (dark ? "dark" : "light") << ": " << last << "\n" << dump;
        clickOn("title=\"Done\"");
        ASSERT_TRUE(waitForDump(*app_, isADBScreen, &dump)) << dump;
    }

    // The keys screen reads the key pair once, when it opens: on a busy
    // machine the first start's key generation may not be done yet, and the
    // screen would then say so in alerts that take the test's clicks.
    void openKeysScreen() {
        ASSERT_TRUE(waitUntil([&] { return hasKeyPair(data_.path()); }, kLiveWait)) << "no key pair was written";
        openFromMoreMenu("Import/Export ADB keys");
    }
};

}  // namespace

// Pixel tolerance: both pictures come from the same renderer at the same
// scale, so they must agree to within 2 levels per channel on all but 0.1%
// of the pixels (the X server's visual holds what the window's surface held;
// here they agree exactly).
TEST_F(LiveWindowsTest, TheWindowShowsWhatTheSnapshotRendererDraws) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    // Live windows are drawn at a scale in steps of 1/20.
    double scale = std::round(app_->scale(window_) * 20) / 20;
    ASSERT_GT(scale, 0);
    std::string path = data_.path() + "/snapshot.png";
    std::string failure = "no picture compared";
    auto deadline = std::chrono::steady_clock::now() + kLiveWait;
    do {
        Screenshot shot;
        Picture picture;
        std::string error;
        std::string answer = app_->command("snapshot " + path + " " + std::to_string(scale));
        if (!LiveApp::capture(window_, &shot) || !readPng(path, &picture, &error)) {
            failure = "capture or snapshot failed: " + answer + error;
            continue;
        }
        if (shot.width != picture.width || shot.height != picture.height) {
            failure = "sizes differ: window " + std::to_string(shot.width) + "x" + std::to_string(shot.height) +
                      ", snapshot " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
            continue;
        }
        long off = 0;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const Rgb& a = shot.at(x, y);
                Picture::Pixel b = picture.at(x, y);
                off += std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2;
            }
        }
        long total = static_cast<long>(shot.width) * shot.height;
        if (off * 1000 <= total) {
            std::cout << "window and snapshot at scale " << scale << ": " << off << " of " << total
                      << " pixels differ by more than 2 levels\n";
            return;
        }
        failure = std::to_string(off) + " of " + std::to_string(total) + " pixels differ";
        usleep(300 * 1000);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << failure;
}

TEST_F(LiveWindowsTest, AnAlertIsAnsweredByClickingItsButton) {
    // The mode switch's alert, answered with the mouse (the prompt only looks).
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    std::string dump = app_->dump();
    EXPECT_EQ(dump.find("AlertView"), std::string::npos) << dump;
}

// A click that also gives the window the focus acts as any other: on a busy
// machine the app may take the focus change and the click in one go.
TEST_F(LiveWindowsTest, AClickThatFocusesTheWindowActs) {
    ViewRect ok;
    ASSERT_NO_FATAL_FAILURE(openModeAlert(&ok));
    double scale = app_->scale(window_);
    ASSERT_GT(scale, 0);

    // The app is held while the focus leaves its window, comes back and the
    // click follows: it finds them all waiting at once.
    pid_t pid = app_->pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
        XSync(display, False);
        XSetInputFocus(display, window_, RevertToParent, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        app_->click(window_, ok);
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_NE(display, nullptr) << "no connection to the X server";

    std::string dump;
    EXPECT_TRUE(waitForDump(*app_, isADBScreen, &dump)) << dump;
}

TEST_F(LiveWindowsTest, TypedHostAndPortConnectAndTheMirrorShowsTheDevice) {
    devsim::DeviceOptions options;
    options.mirror.enabled = true;
    devsim::DeviceSimulator device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());

    clickOn("key=adb-host");
    app_->type(window_, "127.0.0.1");
    clickOn("key=adb-port");
    app_->type(window_, std::to_string(device.port()));
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_,
            [&](const std::string& d) {
                return d.find("text=\"127.0.0.1\"") != std::string::npos &&
                       d.find("text=\"" + std::to_string(device.port()) + "\"") != std::string::npos;
            },
            &dump))
            << dump;
    // Typing on a real keyboard: the form did not move out of the way of an
    // on-screen one.
    EXPECT_NE(dump.find("vc=ViewController title=\"Vistle\" offset={0, 0}"), std::string::npos) << dump;
    clickOn("title=\"Connect\"");

    auto serverStarted = [&] {
        for (const std::string& text : device.log().Texts(devsim::log_kind::kMirror)) {
            if (text.rfind("start ", 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(serverStarted, kLiveWait)) << "the device saw no server start";

    unsigned long mirror = app_->waitForWindow(options.model);
    ASSERT_NE(mirror, 0ul) << "no mirror window";
    // The simulated device's picture is colourful; a window without it is
    // black.
    bool shows = waitUntil(
            [&] {
                Screenshot shot;
                if (!LiveApp::capture(mirror, &shot)) return false;
                long lit = 0;
                for (const Rgb& p : shot.pixels) lit += p.r + p.g + p.b > 60;
                return lit * 4 > static_cast<long>(shot.pixels.size());
            },
            kLiveWait);
    EXPECT_TRUE(shows) << "the mirror window shows no picture";
    app_->command("quit");
}

TEST_F(LiveWindowsTest, TheLogsScreenScrollsWithTheWheel) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    // Enough log for the screen to scroll, in the app's log file.
    std::string logs_dir = data_.path() + "/Documents";
    std::string found = runProgram({"sh", "-c", "ls " + logs_dir + "/vistle@*.log"}, std::chrono::seconds(10)).output;
    ASSERT_FALSE(found.empty()) << "no log file in " << logs_dir;
    {
        std::ofstream log(found.substr(0, found.find('\n')), std::ios::app);
        for (int i = 0; i < 200; ++i) log << "a line of the log to scroll through, number " << i << "\n";
    }
    openFromMoreMenu("Show detailed vistle logs");
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return d.find("UITextView") != std::string::npos; }, &dump))
            << dump;
    ViewRect logs = LiveApp::find(dump, "UITextView");
    double before = 0;
    sscanf(dump.c_str() + dump.find("offset={", dump.find("UITextView")), "offset={%*g, %lg}", &before);
    // Towards the end when at the beginning, else back towards the beginning.
    int notches = before > 0 ? -3 : 3;
    app_->wheel(window_, logs, notches);
    ASSERT_TRUE(waitForDump(
            *app_,
            [&](const std::string& d) {
                size_t at = d.find("UITextView");
                double now = before;
                if (at != std::string::npos) sscanf(d.c_str() + d.find("offset={", at), "offset={%*g, %lg}", &now);
                return notches > 0 ? now > before : now < before;
            },
            &dump))
            << "the wheel did not scroll the logs (offset " << before << ")\n"
            << dump;
}

// A long log (a real one is about 58 KB) of lines that wrap: the logs
// screen opens at its newest lines, in the light style and in the dark.
TEST_F(LiveWindowsTest, TheLogsScreenOpensAtTheNewestLinesOfALongLogInBothStyles) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    std::string logs_dir = data_.path() + "/Documents";
    std::string found = runProgram({"sh", "-c", "ls " + logs_dir + "/vistle@*.log"}, std::chrono::seconds(10)).output;
    ASSERT_FALSE(found.empty()) << "no log file in " << logs_dir;
    appendLongLogLines(found.substr(0, found.find('\n')), 58 * 1024);
    ASSERT_NO_FATAL_FAILURE(switchStyle("System"));
    EXPECT_NO_FATAL_FAILURE(expectLogsOpenAtTheirTail(false));
    ASSERT_NO_FATAL_FAILURE(switchStyle("Light"));
    EXPECT_NO_FATAL_FAILURE(expectLogsOpenAtTheirTail(true));
}

// More text than the max-size field shows: it scrolls to keep the caret,
// drawn at the field's right end.
TEST_F(LiveWindowsTest, AOneLineFieldShowsTheCaretAfterMoreTextThanFits) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    clickOn("key=max-size");
    const std::string typed = "19201080192010801920108019201080192010801920";  // 44 characters
    app_->type(window_, typed);
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_,
            [&](const std::string& d) {
                return d.find("text=\"" + typed + "\"") != std::string::npos &&
                       d.find("scrolled=") != std::string::npos;
            },
            &dump))
            << dump;
    ViewRect field = LiveApp::find(dump, "key=max-size");
    ASSERT_TRUE(field.found) << dump;
    double scale = app_->scale(window_);
    std::string last;
    bool shown = waitUntil(
            [&] {
                Screenshot shot;
                if (!LiveApp::capture(window_, &shot)) return false;
                int y = static_cast<int>((field.y + field.height / 2) * scale);
                int caret = -1;
                for (int x = static_cast<int>(field.x * scale); x < static_cast<int>((field.x + field.width) * scale);
                     ++x) {
                    const Rgb& p = shot.at(x, y);
                    if (p.b > 200 && p.r < 60 && p.g > 90 && p.g < 150) caret = x;  // the caret's system blue
                }
                last = "caret at pixel " + std::to_string(caret) + ", field from " +
                       std::to_string(field.x * scale) + " to " + std::to_string((field.x + field.width) * scale);
                return caret > (field.x + field.width * 0.8) * scale;
            },
            std::chrono::seconds(20));
    EXPECT_TRUE(shown) << last;
}

TEST_F(LiveWindowsTest, TheKeysScreensTextViewsTakeTypedAndPastedText) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    ASSERT_NO_FATAL_FAILURE(openKeysScreen());
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return d.find("UITextView") != std::string::npos; }, &dump))
            << dump;
    ViewRect first = LiveApp::find(dump, "UITextView");
    // The second text view: after the first in the dump.
    std::string rest = dump.substr(dump.find("UITextView") + 10);
    size_t second_at = rest.find("UITextView");
    ASSERT_NE(second_at, std::string::npos) << dump;
    std::string second_line = rest.substr(rest.rfind('\n', second_at) + 1);
    second_line = second_line.substr(0, second_line.find('\n'));
    ViewRect second = LiveApp::find(dump, second_line);
    ASSERT_TRUE(second.found) << second_line;

    app_->click(window_, second);
    app_->key(window_, "ctrl+a");
    app_->key(window_, "ctrl+x");  // empties it (its text goes to the clipboard)
    app_->click(window_, first);
    app_->key(window_, "ctrl+a");
    app_->key(window_, "ctrl+x");
    app_->type(window_, "typed by hand");
    app_->key(window_, "BackSpace");
    app_->type(window_, "D");
    app_->key(window_, "ctrl+a");
    app_->key(window_, "ctrl+c");
    app_->click(window_, second);
    app_->key(window_, "ctrl+v");
    ASSERT_TRUE(waitForDump(
            *app_,
            [](const std::string& d) {
                size_t a = d.find("text=\"typed by hanD\"");
                return a != std::string::npos && d.find("text=\"typed by hanD\"", a + 1) != std::string::npos;
            },
            &dump))
            << dump;
}

// The app's share of a core over ten seconds, said in the test's output.
double cpuShareOverTenSeconds(pid_t pid, const std::string& what) {
    long hz = sysconf(_SC_CLK_TCK);
    long before = cpuTicks(pid);
    auto start = std::chrono::steady_clock::now();
    sleep(10);
    long used = cpuTicks(pid) - before;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << what << ": " << used << " ticks of CPU time in " << seconds << " s (" << hz << " ticks/s)\n";
    return static_cast<double>(used) / hz / seconds;
}

// Waits until the app's start-up work (its adb server, a first key pair) is
// done: two seconds in a row without a tick of CPU time, for at most 30 s.
// A fixed wait is too short on a busy machine, where that work runs late.
void waitUntilSettled(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long last = cpuTicks(pid);
    int quiet_seconds = 0;
    while (quiet_seconds < 2 && std::chrono::steady_clock::now() < deadline) {
        sleep(1);
        long now = cpuTicks(pid);
        quiet_seconds = now == last ? quiet_seconds + 1 : 0;
        last = now;
    }
}

// A port whose connects hang: its listener's queue is full, so the kernel
// drops every further SYN and a connect waits for its retries to run out.
class HangingPort {
  public:
    HangingPort() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // The one connection a queue of length 0 holds, never accepted.
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) port_ = 0;
    }
    ~HangingPort() {
        if (filler_ >= 0) close(filler_);
        if (listener_ >= 0) close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// The pixels of `area` (window points) in the window as shown.
std::vector<Rgb> pixelsOf(unsigned long window, const ViewRect& area, double scale) {
    Screenshot shot;
    std::vector<Rgb> pixels;
    if (!LiveApp::capture(window, &shot)) return pixels;
    for (int y = static_cast<int>(area.y * scale); y < static_cast<int>((area.y + area.height) * scale); ++y) {
        for (int x = static_cast<int>(area.x * scale); x < static_cast<int>((area.x + area.width) * scale); ++x) {
            if (x >= 0 && y >= 0 && x < shot.width && y < shot.height) pixels.push_back(shot.at(x, y));
        }
    }
    return pixels;
}

bool samePixels(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
    }
    return true;
}

// Idle, the main window costs next to nothing; while the progress overlay
// waits on a connect that hangs, its activity indicator turns (its area
// changes), at a small cost.
TEST_F(LiveWindowsTest, AnIdleMainWindowCostsUnderOnePercentOfACoreAndTheSpinnerTurns) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    pid_t pid = app_->pid();
    ASSERT_GT(pid, 0);
    waitUntilSettled(pid);
    EXPECT_LT(cpuShareOverTenSeconds(pid, "idle"), kIdleBudget);

    HangingPort hanging;
    ASSERT_NE(hanging.port(), 0) << "no hanging port";
    clickOn("key=adb-host");
    app_->type(window_, "127.0.0.1");
    clickOn("key=adb-port");
    app_->type(window_, std::to_string(hanging.port()));
    clickOn("title=\"Connect\"");
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return d.find("Connecting..") != std::string::npos; }, &dump))
            << dump;
    ViewRect spinner = LiveApp::find(dump, "UIActivityIndicatorView");
    ASSERT_TRUE(spinner.found) << dump;
    double scale = app_->scale(window_);
    ASSERT_GT(scale, 0);
    // Captures 0.7 s apart differ; a busy machine may hold one step back, so
    // a few pairs are tried.
    bool turned = false;
    std::vector<Rgb> first = pixelsOf(window_, spinner, scale);
    ASSERT_FALSE(first.empty());
    for (int pair = 0; pair < 5 && !turned; ++pair) {
        usleep(700 * 1000);
        std::vector<Rgb> second = pixelsOf(window_, spinner, scale);
        turned = !samePixels(first, second);
        first = std::move(second);
    }
    EXPECT_TRUE(turned) << "the activity indicator does not turn";

    double turning = cpuShareOverTenSeconds(pid, "turning activity indicator");
    dump = app_->dump();
    EXPECT_NE(dump.find("Connecting.."), std::string::npos) << "the overlay went before the end\n" << dump;
    EXPECT_LT(turning, 5 * kIdleBudget);
}

TEST_F(LiveWindowsTest, SwitchesFlipAndTabAndEnterWorkTheFields) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    clickOn("off key=turn-screen-off");
    std::string dump;
    EXPECT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return d.find(" on key=turn-screen-off") != std::string::npos; },
            &dump))
            << dump;

    clickOn("key=adb-host");
    app_->type(window_, "10.1.2.3");
    app_->key(window_, "Tab");
    app_->type(window_, "5556");
    app_->key(window_, "Return");  // the return key ends the editing
    EXPECT_TRUE(waitForDump(
            *app_,
            [](const std::string& d) {
                return d.find("text=\"10.1.2.3\"") != std::string::npos &&
                       d.find("text=\"5556\"") != std::string::npos &&
                       d.find("first-responder") == std::string::npos;
            },
            &dump))
            << dump;
}

TEST_F(LiveWindowsTest, TheFilePickersPathFieldTakesTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    ASSERT_NO_FATAL_FAILURE(openKeysScreen());
    clickOn("title=\"Import ADB Key Pair From File\"");
    clickOn("key=document-picker-path");
    app_->type(window_, "/no/such/filex");
    app_->key(window_, "BackSpace");
    std::string dump;
    EXPECT_TRUE(waitForDump(
            *app_,
            [](const std::string& d) {
                return d.find("text=\"/no/such/file\" ") != std::string::npos &&
                       d.find("key=document-picker-path first-responder") != std::string::npos;
            },
            &dump))
            << dump;
}
