// The dark interface style in a real window on a virtual X server, read
// from the window's pixels: the ADB form's borders, switched to dark with
// the mouse and launched in it, and VNC mode's fixed light colours beside
// the stored dark style, also after a mirroring run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "devsim/device_simulator.h"
#include "live_app_test.h"

namespace {

bool noAlert(const std::string& dump) {
    return !hasAlert(dump);
}

// The VNC screen's form, with no alert over it.
bool isVNCScreen(const std::string& dump) {
    return dump.find("VNC Host or ADB Host") != std::string::npos && !hasAlert(dump);
}

class LiveStyleTest : public LiveAppTest {
  protected:
    // Under a window manager, which closes a mirror window as a person does.
    LiveStyleTest() : LiveAppTest(/*underWindowManager=*/true) {}

    // Waits until the VNC screen shows its light colours where the dark
    // style would differ: the status strip, the navigation bar and the form.
    void expectLightVNCScreen() {
        std::string dump;
        ASSERT_TRUE(waitForDump(*app_, isVNCScreen, &dump)) << dump;
        ViewRect bar = LiveApp::find(dump, "UINavigationBar");
        ViewRect field = LiveApp::find(dump, "placeholder=\"VNC Host or ADB Host\"");
        ASSERT_TRUE(bar.found && field.found) << dump;
        double scale = app_->scale(window_);
        ASSERT_GT(scale, 0);
        struct Sample {
            const char* what;
            double x, y;
            Rgb colour;
        } samples[] = {
                {"status strip", 2, bar.y / 2, {255, 255, 255}},
                {"navigation bar", 2, bar.y + bar.height / 2, {242, 242, 247}},
                {"screen beside the field", field.x - 3, field.y + field.height / 2, {255, 255, 255}},
        };
        EXPECT_TRUE(showsColours(samples, scale));
    }

    template <typename Sample, size_t N>
    bool showsColours(const Sample (&samples)[N], double scale) {
        std::string last;
        bool shown = waitUntil(
                [&] {
                    Screenshot shot;
                    if (!LiveApp::capture(window_, &shot)) return false;
                    std::ostringstream seen;
                    bool all = true;
                    for (const Sample& s : samples) {
                        int x = static_cast<int>(std::floor(s.x * scale));
                        int y = static_cast<int>(std::floor(s.y * scale));
                        if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) return false;
                        const Rgb& p = shot.at(x, y);
                        seen << s.what << " (" << p.r << "," << p.g << "," << p.b << ") expected (" << s.colour.r
                             << "," << s.colour.g << "," << s.colour.b << "); ";
                        all = all && std::abs(p.r - s.colour.r) <= 10 && std::abs(p.g - s.colour.g) <= 10 &&
                              std::abs(p.b - s.colour.b) <= 10;
                    }
                    last = seen.str();
                    return all;
                },
                std::chrono::seconds(20));
        if (!shown) ADD_FAILURE() << last;
        return shown;
    }

    // The More menu's style entry, then the alert that says what it became.
    void switchStyle(const std::string& from) {
        ASSERT_NO_FATAL_FAILURE(clickOn("image=More", noAlert));
        ASSERT_NO_FATAL_FAILURE(clickOn("title=\"Switch Interface Mode(" + from + ")\"", hasAlert));
        ASSERT_NO_FATAL_FAILURE(clickOn("title=\"OK\"", hasAlert));
        std::string dump;
        ASSERT_TRUE(waitForDump(*app_, isADBScreen, &dump)) << dump;
    }

    // Waits until the window shows the host field's border and the Connect
    // button's in the dark style's colours: white and grey on red, green and
    // blue 0.1.
    void expectDarkBorders() {
        std::string dump;
        ASSERT_TRUE(waitForDump(*app_, isADBScreen, &dump)) << dump;
        ViewRect field = LiveApp::find(dump, "placeholder=\"ADB Host (Both IPv4/IPv6 are Supported)\"");
        ViewRect connect = LiveApp::find(dump, "title=\"Connect\"");
        ASSERT_TRUE(field.found && connect.found) << dump;
        double scale = app_->scale(window_);
        ASSERT_GT(scale, 0);
        struct Sample {
            const char* what;
            double x, y;
            int level;
        } samples[] = {
                {"host field border", field.x + 1, field.y + field.height / 2, 255},
                {"Connect button border", connect.x + 1, connect.y + connect.height / 2, 128},
                {"screen beside the field", field.x - 3, field.y + field.height / 2, 26},
        };
        std::string last;
        bool shown = waitUntil(
                [&] {
                    Screenshot shot;
                    if (!LiveApp::capture(window_, &shot)) return false;
                    std::ostringstream seen;
                    bool all = true;
                    for (const Sample& s : samples) {
                        int x = static_cast<int>(std::floor(s.x * scale));
                        int y = static_cast<int>(std::floor(s.y * scale));
                        if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) return false;
                        const Rgb& p = shot.at(x, y);
                        seen << s.what << " (" << p.r << "," << p.g << "," << p.b << ") expected grey " << s.level
                             << "; ";
                        all = all && std::abs(p.r - s.level) <= 10 && std::abs(p.g - s.level) <= 10 &&
                              std::abs(p.b - s.level) <= 10;
                    }
                    last = seen.str();
                    return all;
                },
                std::chrono::seconds(20));
        EXPECT_TRUE(shown) << last;
    }
};

}  // namespace

// Switched to dark with the mouse, then launched with dark stored: both
// times the borders are drawn in the dark style's colours; VNC mode stays
// light.
TEST_F(LiveStyleTest, TheFormsBordersAreLightInTheDarkStyleAndVNCModeStaysLight) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    ASSERT_NO_FATAL_FAILURE(switchStyle("System"));
    ASSERT_NO_FATAL_FAILURE(switchStyle("Light"));
    EXPECT_NO_FATAL_FAILURE(expectDarkBorders());

    app_.reset();
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_NO_FATAL_FAILURE(expectDarkBorders());

    // VNC mode keeps its fixed light colours with the dark style stored:
    // switched to from the dark ADB screen, launched in, and after a
    // mirroring run that a URL started and the window manager closed.
    app_->command("open-url vistle2://vnc");
    ASSERT_NO_FATAL_FAILURE(clickOn("title=\"OK\"", hasAlert));
    EXPECT_NO_FATAL_FAILURE(expectLightVNCScreen());
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_NO_FATAL_FAILURE(expectLightVNCScreen());

    devsim::DeviceOptions options;
    options.mirror.enabled = true;
    devsim::DeviceSimulator device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::string url = "vistle2://127.0.0.1:" + std::to_string(device.port());
    ProgramResult sent =
            runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), "--send-url", url}, std::chrono::seconds(30));
    ASSERT_EQ(sent.status, 0) << sent.output;
    unsigned long mirror = app_->waitForWindow(options.model);
    ASSERT_NE(mirror, 0ul) << "no mirror window";
    ASSERT_TRUE(WindowManager::close(mirror));
    ASSERT_TRUE(waitUntil([&] { return app_->waitForWindow(options.model, std::chrono::milliseconds(0)) == 0; },
                          kLiveWait))
            << "the mirror window stays";
    EXPECT_NO_FATAL_FAILURE(expectLightVNCScreen());
}
