// Mirroring runs of the vistle program on a desktop: a virtual X server with
// a window manager (openbox), real X events (xdotool, wmctrl) and the
// simulated device. How a run ends reaches the person: closing the mirror
// window stops it as the Stop button does, and a connect or a run that fails
// or ends on its own says so in an alert.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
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
// A connect that follows a cancel mirrors without waiting for the cancelled
// one (whose adb connect gives up only after 10 s).
constexpr auto kMirrorAfterCancelWithin = 7s * kSlowdown;
// Long enough for the cancelled connect's adb command to have given up.
constexpr auto kCancelledQuietFor = 16s;

// A progress overlay that is shown and not on its way out.
bool showsProgress(const std::string& dump) {
    for (size_t at = dump.find("UIProgressHUD"); at != std::string::npos; at = dump.find("UIProgressHUD", at + 1)) {
        std::string line = dump.substr(at, dump.find('\n', at) - at);
        if (line.find("hiding") == std::string::npos && line.find("hidden") == std::string::npos) return true;
    }
    return false;
}

// A loopback port that accepts connections (the kernel completes them) and
// never says a word.
class SilentPort {
  public:
    SilentPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentPort() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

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

    // What the program wrote to its standard error and its log file.
    std::string appLog() {
        return runProgram({"sh", "-c", "cat " + data_.path() + "/stderr.log " + data_.path() + "/Documents/vistle@*.log"},
                          std::chrono::seconds(10))
                .output;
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
    ASSERT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "fault: video closed") > 0; }, kLiveWait))
            << "the device did not close its video stream: " << testing::PrintToString(mirrorLog());
    const auto closed = std::chrono::steady_clock::now();
    // The bound counts from the run's start on this side (its mirror window
    // shown), which a busy machine may finish well after the device's close:
    // the window and its renderer take what time they are given, and are no
    // part of noticing the loss. A run told of its end before its window was
    // found has started too.
    std::string dump;
    ASSERT_TRUE(waitUntil(
            [&] {
                dump = app_->dump();
                return hasAlert(dump) || app_->waitForWindow(device_->options().model, 200ms) != 0;
            },
            kLiveWait))
            << "neither a mirror window nor an alert:\n" << dump;
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForAlert("Device disconnected", kDeviceLossWithin, &dump))
            << dump << "\nthe app's log:\n" << appLog() << "\nthe device's log:\n"
            << testing::PrintToString(mirrorLog());
    printf("the mirror window was found %.1f s after the device's close; the alert came %.1f s after that\n",
           std::chrono::duration<double>(shown - closed).count(),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count());
}

// A cancel abandons its connect. A connect to a port that accepts and never
// answers, cancelled after 2 s, tells nothing later and does not hold up the
// next Connect, which mirrors at once. A cancel at "✅ Connected!" (the
// device's server started and held before it connects back) is as silent as
// Stop.
TEST_F(LiveRunTest, ACancelledConnectStaysCancelled) {
    auto hold = std::make_shared<std::atomic<bool>>(false);
    devsim::DeviceOptions options;
    options.mirror.before_reverse_connect = [hold] {
        while (*hold) usleep(20 * 1000);
    };
    ASSERT_NO_FATAL_FAILURE(startDevice(options));
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);

    ASSERT_NO_FATAL_FAILURE(connect("127.0.0.1", std::to_string(silent.port())));
    std::string dump;
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return d.find("Connecting..") != std::string::npos; }, &dump))
            << dump;
    sleep(2);
    ASSERT_NO_FATAL_FAILURE(clickOn("[Click to Cancel]"));
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return isADBScreen(d) && !showsProgress(d); }, &dump))
            << dump;

    // The next Connect does not wait for the cancelled one.
    size_t starts = countOf(mirrorLog(), "start ");
    ASSERT_NO_FATAL_FAILURE(connect("127.0.0.1", std::to_string(device_->port())));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "start ") > starts; }, kMirrorAfterCancelWithin))
            << "no mirroring within " << kMirrorAfterCancelWithin.count() << " s of the Connect";
    unsigned long mirror_window = app_->waitForWindow(device_->options().model);
    ASSERT_NE(mirror_window, 0ul) << "no mirror window";
    printf("the mirror window came %.1f s after the Connect that followed the cancel\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    ASSERT_TRUE(WindowManager::close(mirror_window));
    ASSERT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "ended") > 0; }, kRunEndsWithin));
    // The overlay of the run's start goes 5 s after it connected.
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return isADBScreen(d) && !showsProgress(d); }, &dump))
            << dump;

    // A cancel at "✅ Connected!".
    *hold = true;
    starts = countOf(mirrorLog(), "start ");
    ASSERT_NO_FATAL_FAILURE(connect("127.0.0.1", std::to_string(device_->port())));
    ASSERT_TRUE(waitUntil([&] { return countOf(mirrorLog(), "start ") > starts; }, kLiveWait));
    ASSERT_NO_FATAL_FAILURE(clickOn("[Click to Cancel]", [](const std::string& d) {
        return d.find("ADB\\n✅ Connected!") != std::string::npos;
    }));
    const auto cancelled_late = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForDump(
            *app_, [](const std::string& d) { return isADBScreen(d) && !showsProgress(d); }, &dump))
            << dump;
    *hold = false;

    // Nothing of either cancelled connect is told later.
    while (std::chrono::steady_clock::now() - cancelled < kCancelledQuietFor ||
           std::chrono::steady_clock::now() - cancelled_late < 3s) {
        dump = app_->dump();
        ASSERT_FALSE(hasAlert(dump)) << "an alert after a cancel:\n" << dump;
        usleep(500 * 1000);
    }
    EXPECT_FALSE(showsProgress(dump)) << dump;
}
