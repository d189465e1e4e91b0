// The vistle program mirroring the simulated device on a virtual X server,
// used with the real pointer (xdotool): the menu bar and its guide are drawn
// over the mirrored screen, a press held on the bottom strip opens the bar,
// its buttons reach the device, Stop ends the run, and clicks on the screen
// itself still reach the device as before. The adb server's fixed port and
// the reverse-tunnel ports: each test process runs in its own network
// namespace.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_screen/xvfb.h"
#include "devsim/device_simulator.h"
#include "devsim/test_pattern.h"
#include "support/own_adb_environment.h"
#include "support/temp_dir.h"
#include "vnc/programs.h"
#include "x11_screen.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;
constexpr int kDeviceWidth = 360;
constexpr int kDeviceHeight = 800;
// The bar's height and the strip that opens it, in points (one pixel each
// here: the screen scale is 1).
constexpr int kBarHeight = 80;
constexpr int kStripHeight = 60;
// How long the test holds the strip: a little over the bar's long press.
constexpr auto kHold = 0.6;
// The mirror window's size during the test (the screen is 1024x768).
constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 700;

Rgb toRgb(const devsim::YuvColor& c) {
    auto clamp = [](int v) { return std::min(255, std::max(0, v)); };
    int y = c.y - 16, u = c.u - 128, v = c.v - 128;
    return {clamp((298 * y + 409 * v + 128) >> 8), clamp((298 * y - 100 * u - 208 * v + 128) >> 8),
            clamp((298 * y + 516 * u + 128) >> 8)};
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

bool bright(const Rgb& c) {
    return c.r > 200 && c.g > 200 && c.b > 200;
}

// Where the device's picture sits in a window: fitted, centred.
ScreenRect contentRect(const ScreenRect& window) {
    ScreenRect r;
    if (int64_t(window.width) * kDeviceHeight > int64_t(window.height) * kDeviceWidth) {
        r.height = window.height;
        r.width = window.height * kDeviceWidth / kDeviceHeight;
    } else {
        r.width = window.width;
        r.height = window.width * kDeviceHeight / kDeviceWidth;
    }
    r.x = window.x + (window.width - r.width) / 2;
    r.y = window.y + (window.height - r.height) / 2;
    return r;
}

// The four colour bars of the device's test pattern, each at its centre.
bool showsThePattern(const Screenshot& shot, const ScreenRect& window) {
    ScreenRect content = contentRect(window);
    if (content.width < 40 || content.height < 40) {
        return false;
    }
    for (int bar = 0; bar < 4; ++bar) {
        int x = content.x + content.width * (2 * bar + 1) / 8;
        int y = content.y + content.height * 3 / 8;
        if (x >= shot.width || y >= shot.height || !near(shot.at(x, y), toRgb(devsim::kPatternBars[bar]), 40)) {
            return false;
        }
    }
    return true;
}

// Groups of neighbouring columns of a band of the window that hold white
// (text, icons), left to right; returns their centres. Without the bar,
// the band shows the black bottom of the device's picture with its moving
// white square, and black beside it.
std::vector<int> whiteColumnGroups(const Screenshot& shot, const ScreenRect& window, int top, int bottom) {
    std::vector<int> groups;
    int first = -1;
    int last = -1;
    auto close = [&] {
        if (first >= 0) groups.push_back((first + last) / 2);
        first = last = -1;
    };
    for (int x = window.x; x < window.x + window.width && x < shot.width; ++x) {
        bool white = false;
        for (int y = top; y < bottom && y < shot.height && !white; ++y) {
            white = bright(shot.at(x, y));
        }
        if (!white) {
            continue;
        }
        if (last >= 0 && x - last > 24) {
            close();
        }
        if (first < 0) first = x;
        last = x;
    }
    close();
    return groups;
}

// A white line across the window (the guide's border), beside the
// device's picture at least, within `slack` rows of `row`.
bool whiteLineAcross(const Screenshot& shot, const ScreenRect& window, int row, int slack) {
    ScreenRect content = contentRect(window);
    for (int y = row - slack; y <= row + slack; ++y) {
        if (y < 0 || y >= shot.height) {
            continue;
        }
        int beside = 0;
        int white = 0;
        for (int x = window.x; x < window.x + window.width && x < shot.width; ++x) {
            if (x < content.x - 2 || x > content.x + content.width + 2) {
                ++beside;
                white += bright(shot.at(x, y));
            }
        }
        if (beside > 0 && white * 10 >= beside * 9) {
            return true;
        }
    }
    return false;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The app's log file (Documents/vistle@YYYY-MM.log) and what it wrote
// before the log file took its standard streams.
std::string appLog(const std::string& dataDir, const std::string& startOutput) {
    std::string text = readAll(startOutput);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir + "/Documents", ec)) {
        if (entry.path().filename().string().rfind("vistle@", 0) == 0) {
            text += readAll(entry.path());
        }
    }
    return text;
}

struct GuideCase {
    const char* name;
    bool guideSeenBefore;
};

class MirrorWindowX11Test : public testing::TestWithParam<GuideCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        setenv("HOME", home_.path().c_str(), 1);
        UseOwnAdbEnvironment();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        devsim::DeviceOptions options;
        options.mirror.enabled = true;
        device_ = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        screen_ = std::make_unique<X11Screen>();
        ASSERT_TRUE(screen_->ok());
    }

    void seeTheGuideAsSeenBefore() {
        std::filesystem::create_directories(data_.path() + "/Library/Preferences");
        std::ofstream(data_.path() + "/Library/Preferences/org.vistle.app.json")
                << "{\"VistleMenubarGuideDidShow\": true}\n";
    }

    std::vector<std::string> control() { return device_->log().Texts(devsim::log_kind::kControl); }
    std::vector<std::string> mirror() { return device_->log().Texts(devsim::log_kind::kMirror); }

    int count(const std::vector<std::string>& texts, const std::string& prefix) {
        return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                              [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
    }

    // Waits for a shown window with the device's picture in it: the top-most
    // one, as the app's own window may be shown beneath it.
    bool waitForTheMirrorWindow(X11Screen::ShownWindow* found) {
        return waitUntil(
                [&] {
                    Screenshot shot = screen_->capture();
                    std::vector<X11Screen::ShownWindow> shown = screen_->shownWindows();
                    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
                        if (showsThePattern(shot, it->rect)) {
                            *found = *it;
                            return true;
                        }
                    }
                    return false;
                },
                kWait);
    }

    // Waits until the window has that size and shows the device's picture.
    bool waitForTheSize(X11Screen::ShownWindow* window, int width, int height) {
        return waitUntil(
                [&] {
                    for (const auto& shown : screen_->shownWindows()) {
                        if (shown.id == window->id && shown.rect.width == width && shown.rect.height == height &&
                            showsThePattern(screen_->capture(), shown.rect)) {
                            *window = shown;
                            return true;
                        }
                    }
                    return false;
                },
                kWait);
    }

    // Waits until the screen shows what `check` looks for.
    bool waitForScreen(const std::function<bool(const Screenshot&)>& check, std::chrono::milliseconds timeout) {
        return waitUntil([&] { return check(screen_->capture()); }, timeout);
    }

    static bool click(int x, int y) {
        return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }

    Xvfb xvfb_;
    TempDir home_;
    TempDir data_;
    std::unique_ptr<devsim::DeviceSimulator> device_;
    std::unique_ptr<X11Screen> screen_;
};

TEST_P(MirrorWindowX11Test, HoldingTheBottomStripOpensTheBarWhoseButtonsReachTheDevice) {
    if (GetParam().guideSeenBefore) {
        seeTheGuideAsSeenBefore();
    }
    const std::string output = home_.path() + "/output.txt";
    const std::string target = "127.0.0.1:" + std::to_string(device_->port());
    BackgroundProgram app({VISTLE_PROGRAM, "--data-dir", data_.path(), "--url", "vistle2://" + target}, output);

    X11Screen::ShownWindow mirrorWindow;
    ASSERT_TRUE(waitForTheMirrorWindow(&mirrorWindow)) << appLog(data_.path(), output);
    // Made wider than the picture, as a person may: black beside the
    // picture, and room for the bar's items side by side.
    ASSERT_TRUE(xdotool({"windowsize", std::to_string(mirrorWindow.id), std::to_string(kWindowWidth),
                         std::to_string(kWindowHeight), "windowmove", std::to_string(mirrorWindow.id), "40",
                         "30"}));
    ASSERT_TRUE(waitForTheSize(&mirrorWindow, kWindowWidth, kWindowHeight));
    const ScreenRect win = mirrorWindow.rect;
    const ScreenRect content = contentRect(win);
    const int bottom = win.y + win.height;
    // The resume action (End, clipboard) has been sent: the run takes input.
    ASSERT_TRUE(waitUntil([&] { return count(control(), "set-clipboard") > 0; }, kWait));

    // A click on the picture reaches the device as a touch, as before.
    ASSERT_TRUE(click(content.x + content.width / 2, content.y + content.height / 3));
    ASSERT_TRUE(waitUntil([&] { return count(control(), "touch action=up") >= 1; }, kWait))
            << testing::PrintToString(control());
    EXPECT_GE(count(control(), "touch action=down"), 1);

    // The guide along the bottom on the first run only: its white border
    // over the strip's top edge.
    auto guideShown = [&](const Screenshot& shot) { return whiteLineAcross(shot, win, bottom - kStripHeight, 1); };
    if (GetParam().guideSeenBefore) {
        // It would show a second after the window; give it ample time to show wrongly.
        EXPECT_FALSE(waitForScreen(guideShown, 3s));
    } else {
        ASSERT_TRUE(waitForScreen(guideShown, kWait)) << "no guide";
    }

    // Held on the strip a little over the long press: the bar, with white
    // text and icons across its whole width (five items).
    auto barItems = [&](const Screenshot& shot) { return whiteColumnGroups(shot, win, bottom - kBarHeight, bottom); };
    auto barShown = [&](const Screenshot& shot) { return barItems(shot).size() == 5; };
    const std::string stripX = std::to_string(win.x + win.width / 2);
    const std::string stripY = std::to_string(bottom - kStripHeight / 2);
    auto holdTheStrip = [&] {
        // A loaded machine may see the press late and the release on time,
        // so that the app sees a shorter press: then it is held once more.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!xdotool({"mousemove", stripX, stripY, "mousedown", "1", "sleep", std::to_string(kHold),
                          "mouseup", "1"})) {
                return false;
            }
            if (waitForScreen(barShown, 20s)) {
                return true;
            }
        }
        return false;
    };
    ASSERT_FALSE(barShown(screen_->capture()));

    if (GetParam().guideSeenBefore) {
        // A click on the strip, shorter than the long press, reaches the
        // device; the bar stays closed.
        const int touches = count(control(), "touch action=up");
        ASSERT_TRUE(click(win.x + win.width / 2, bottom - kStripHeight / 2));
        EXPECT_TRUE(waitUntil([&] { return count(control(), "touch action=up") > touches; }, kWait));
        EXPECT_FALSE(waitForScreen(barShown, 2s));
    }

    ASSERT_TRUE(holdTheStrip()) << "the bar did not show; white columns in the bottom band: "
                                << testing::PrintToString(barItems(screen_->capture())) << "\n"
                                << appLog(data_.path(), output);

    // Home, the second item: the device gets the Home key, down and up, and
    // no touch.
    std::vector<int> items = barItems(screen_->capture());
    ASSERT_EQ(items.size(), 5u);
    const int touchesBeforeHome = count(control(), "touch action=");
    ASSERT_TRUE(click(items[1], bottom - kBarHeight / 2));
    EXPECT_TRUE(waitUntil(
            [&] {
                return count(control(), "key action=down code=3 ") == 1 &&
                       count(control(), "key action=up code=3 ") == 1;
            },
            kWait))
            << testing::PrintToString(control());
    EXPECT_EQ(count(control(), "touch action="), touchesBeforeHome) << "a click on an item stays in the bar";

    // A click on the picture while the bar is open closes the bar and still
    // reaches the device.
    const int touchesBefore = count(control(), "touch action=up");
    ASSERT_TRUE(click(content.x + content.width / 2, content.y + content.height / 3));
    EXPECT_TRUE(waitForScreen([&](const Screenshot& shot) { return !barShown(shot); }, kWait));
    EXPECT_TRUE(waitUntil([&] { return count(control(), "touch action=up") > touchesBefore; }, kWait));

    // Stop, the last item of the bar opened again: the run ends and its
    // window goes, while the app goes on.
    ASSERT_TRUE(holdTheStrip());
    items = barItems(screen_->capture());
    ASSERT_EQ(items.size(), 5u);
    ASSERT_TRUE(click(items[4], bottom - kBarHeight / 2));
    EXPECT_TRUE(waitUntil([&] { return count(mirror(), "ended") > 0; }, kWait)) << testing::PrintToString(mirror());
    EXPECT_TRUE(waitUntil([&] { return !screen_->isShown(mirrorWindow.id); }, kWait));
    EXPECT_TRUE(app.running()) << "the app goes on after the run";
    EXPECT_TRUE(waitUntil([&] { return !screen_->shownWindows().empty(); }, kWait)) << "the main window is back";

    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !app.running(); }, kWait));
    EXPECT_EQ(app.exitStatus(), 0) << appLog(data_.path(), output);
}

INSTANTIATE_TEST_SUITE_P(Guide, MirrorWindowX11Test,
                         testing::Values(GuideCase{"FirstRun", false}, GuideCase{"SeenBefore", true}),
                         [](const testing::TestParamInfo<GuideCase>& info) { return info.param.name; });

}  // namespace
