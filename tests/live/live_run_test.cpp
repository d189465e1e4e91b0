// Mirroring runs of the vistle program on a desktop: a virtual X server with
// a window manager (openbox), real X events (xdotool, wmctrl) and the
// simulated device. How a run ends reaches the person: closing the mirror
// window stops it as the Stop button does, and a connect or a run that fails
// or ends on its own says so in an alert.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "devsim/device_simulator.h"
#include "devsim/mirror_server.h"
#include "live_app_test.h"

using namespace std::chrono_literals;

namespace {

// The bounds the person is promised; a sanitizer's build runs several times
// slower, and gets three times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIVE_RUN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LIVE_RUN_SANITIZED 1
#endif
#endif
#ifdef LIVE_RUN_SANITIZED
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif
constexpr auto kRunEndsWithin = 10s * kSlowdown;
constexpr auto kConnectFailureWithin = 15s * kSlowdown;
constexpr auto kDeviceLossWithin = 20s * kSlowdown;

// A progress overlay that is shown and not on its way out.
bool showsProgress(const std::string& dump) {
    for (size_t at = dump.find("UIProgressHUD"); at != std::string::npos; at = dump.find("UIProgressHUD", at + 1)) {
        std::string line = dump.substr(at, dump.find('\n', at) - at);
        if (line.find("hiding") == std::string::npos && line.find("hidden") == std::string::npos) return true;
    }
    return false;
}

size_t countOf(const std::vector<std::string>& texts, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& text : texts) n += text.rfind(prefix, 0) == 0;
    return n;
}

class LiveRunTest : public LiveAppTest {
  protected:
    LiveRunTest() : LiveAppTest(/*underWindowManager=*/true) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LiveAppTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(switchToADBMode());
    }

    void startDevice(devsim::DeviceOptions options) {
        options.mirror.enabled = true;
        device_ = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
    }

    // Types host and port into the form (replacing what they hold) and
    // clicks Connect.
    void connect(const std::string& host, const std::string& port) {
        for (const auto& [key, text] : {std::pair{"adb-host", host}, std::pair{"adb-port", port}}) {
            ASSERT_NO_FATAL_FAILURE(clickOn(std::string("key=") + key));
            app_->command("type key:" + std::string(key) + " " + text);
        }
        std::string dump;
        ASSERT_TRUE(waitForDump(
                *app_,
                [&](const std::string& d) {
                    return d.find("text=\"" + host + "\"") != std::string::npos &&
                           d.find("text=\"" + port + "\"") != std::string::npos;
                },
                &dump))
                << dump;
        ASSERT_NO_FATAL_FAILURE(clickOn("title=\"Connect\""));
    }

    std::vector<std::string> mirrorLog() { return device_->log().Texts(devsim::log_kind::kMirror); }

    // Connects to the device and waits for its picture in the mirror window.
    unsigned long mirror() {
        size_t starts = countOf(mirrorLog(), "start ");
        connect("127.0.0.1", std::to_string(device_->port()));
        EXPECT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "start ") > starts; }, kLiveWait))
                << "the device saw no server start";
        unsigned long window = app_->waitForWindow(device_->options().model);
        EXPECT_NE(window, 0ul) << "no mirror window";
        return window;
    }

    // Waits (up to `within`) for an alert whose dump holds `text`.
    bool waitForAlert(const std::string& text, std::chrono::milliseconds within, std::string* dump) {
        auto deadline = std::chrono::steady_clock::now() + within;
        do {
            *dump = app_->dump();
            if (dump->find("AlertView") != std::string::npos && dump->find(text) != std::string::npos) return true;
            usleep(200 * 1000);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    std::unique_ptr<devsim::DeviceSimulator> device_;
};

}  // namespace

// The window manager's close of the mirror window (its close button, Alt+F4)
// ends the run as Stop does: the device-side server ends, the main window
// stays, works and tells nothing, and Connect mirrors again.
TEST_F(LiveRunTest, ClosingTheMirrorWindowStopsTheRun) {
    ASSERT_NO_FATAL_FAILURE(startDevice({}));
    unsigned long mirror_window = mirror();
    ASSERT_NE(mirror_window, 0ul);

    ASSERT_TRUE(WindowManager::close(mirror_window));
    EXPECT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "ended") > 0; }, kRunEndsWithin))
            << "the device-side server did not end: " << testing::PrintToString(mirrorLog());

    // The main window is back, with the form and no alert.
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return isADBScreen(d) && !showsProgress(d); }, &dump))
            << dump;
    EXPECT_NE(app_->waitForWindow(kMainTitle), 0ul);
    sleep(1);  // an alert told of the end would be up by now
    dump = app_->dump();
    EXPECT_EQ(dump.find("AlertView"), std::string::npos) << "a run the person ended is no news:\n" << dump;

    // It works: a second Connect mirrors again.
    EXPECT_NE(mirror(), 0ul);
}

// A connect whose output is no success (a port out of range, a port that is
// no number) ends in an alert with that output, and the progress goes.
TEST_F(LiveRunTest, AConnectToABadPortEndsInAnAlert) {
    for (const char* port : {"99999", "abc"}) {
        SCOPED_TRACE(port);
        ASSERT_NO_FATAL_FAILURE(connect("127.0.0.1", port));
        std::string dump;
        ASSERT_TRUE(waitForAlert("ADB Connect Failed:", kConnectFailureWithin, &dump)) << dump;
        EXPECT_NE(dump.find(port), std::string::npos) << "the alert shows the output:\n" << dump;
        EXPECT_FALSE(showsProgress(dump)) << dump;
        app_->command("answer OK");
        ASSERT_TRUE(waitForDump(
                *app_, [](const std::string& d) { return isADBScreen(d) && !showsProgress(d); }, &dump))
                << dump;
    }
}

// The device ends its video stream during the run: the person is told why
// the mirror went away.
TEST_F(LiveRunTest, ADeviceThatGoesAwayDuringARunIsTold) {
    devsim::DeviceOptions options;
    options.mirror.close_video_after_frames = 60;  // two seconds of pictures
    ASSERT_NO_FATAL_FAILURE(startDevice(options));
    // On a busy machine the stream may end before the mirror window is
    // found: the run's start on the device is what counts here.
    ASSERT_NO_FATAL_FAILURE(connect("127.0.0.1", std::to_string(device_->port())));
    ASSERT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "start ") > 0; }, kLiveWait))
            << "the device saw no server start";
    std::string dump;
    EXPECT_TRUE(waitForAlert("Device disconnected", kDeviceLossWithin, &dump)) << dump;
}
