// The dark interface style in a real window on a virtual X server: the ADB
// form's borders, switched to dark with the mouse and launched in it, read
// from the window's pixels.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "live_app_test.h"

namespace {

bool noAlert(const std::string& dump) {
    return !hasAlert(dump);
}

class LiveStyleTest : public LiveAppTest {
  protected:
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
// times the borders are drawn in the dark style's colours.
TEST_F(LiveStyleTest, TheFormsBordersAreLightInTheDarkStyle) {
    ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    ASSERT_NO_FATAL_FAILURE(switchStyle("System"));
    ASSERT_NO_FATAL_FAILURE(switchStyle("Light"));
    EXPECT_NO_FATAL_FAILURE(expectDarkBorders());

    app_.reset();
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_NO_FATAL_FAILURE(expectDarkBorders());
}
