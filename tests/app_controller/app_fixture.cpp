/*
 * Test scaffolding for driving the app's client end to end against simulated devices. Callbacks
 * turns each client callback into a text event, kept in a list under a mutex and a condition
 * variable, so a script thread can wait until an event has arrived a given number of times.
 * AppTest points paths and environment at a per-test setup, installs the callbacks and a stderr
 * capture, and starts devices whose lifetime ends at TearDown. runApp keeps the main run loop on
 * the test thread while the script runs on its own thread and reaches the main thread through
 * onMain.
 */
#include "app_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "AppShell.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Paths.h"
#include "Foundation/RunLoop.h"
#include "devsim/mirror_server.h"
#include "event_wait.h"
#include "support/own_adb_environment.h"

using foundation::RunLoop;

// Events carry the callback's argument as a suffix; a connect failure's second argument is
// dropped, so only the target is recorded.
void Callbacks::install(VistleClient& client) {
    client.setOnADBConnecting([this](const std::string& target) { add("adb-connecting " + target); });
    client.setOnADBConnected([this](const std::string& serial) { add("adb-connected " + serial); });
    client.setOnADBUnauthorized([this](const std::string& serial) { add("adb-unauthorized " + serial); });
    client.setOnADBConnectFailed([this](const std::string& target, const std::string&) {
        add("adb-connect-failed " + target);
    });
    client.setOnVistleConnected([this] { add("connected"); });
    client.setOnVistleConnectFailed([this] { add("connect-failed"); });
    client.setOnVistleDisconnected([this] { add("disconnected"); });
}

void Callbacks::add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    // Waking every waiter lets each waitForCount recheck its own event and count.
    changed_.notify_all();
}

std::vector<std::string> Callbacks::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

int Callbacks::count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

bool Callbacks::waitForCount(const std::string& event, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::count(events_.begin(), events_.end(), event) >= count;
    });
}

void AppTest::SetUp() {
    std::string error;
    ASSERT_TRUE(foundation::Paths::configure(data_.path(), &error)) << error;
    UseOwnAdbEnvironment();
    unsetenv("TERM");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VISTLE_SERVER_PATH", VISTLE_SERVER_FILE, 1);
    // Standard input becomes /dev/null; if the open fails it is left as it was.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        // If standard input was closed, open returns descriptor 0 itself, which must stay open.
        if (null_fd != STDIN_FILENO) close(null_fd);
    }

    client().setup();
    RunLoop::main().setExternalWakeHandler([] { vl_event_pump_wake(); });
    appSetHasKeyWindow(true);
    // Callbacks are installed after setup, and the stderr capture starts last.
    callbacks_.install(client());
    log_ = std::make_unique<StderrCapture>();
}

void AppTest::TearDown() {
    // The adb server lets go of the devices before they go away.
    client().adbExecute({"disconnect"}, nullptr);
    client().adbExecute({"kill-server"}, nullptr);
    devices_.clear();
    log_.reset();
}

devsim::DeviceSimulator* AppTest::startDevice(devsim::MirrorOptions mirror) {
    devsim::DeviceOptions options;
    options.mirror = mirror;
    return startDevice(std::move(options));
}

// Mirroring is always switched on. A failed Start only fails the expectation; the device is still
// returned.
devsim::DeviceSimulator* AppTest::startDevice(devsim::DeviceOptions options) {
    options.mirror.enabled = true;
    devices_.push_back(std::make_unique<devsim::DeviceSimulator>(std::move(options)));
    std::string error;
    EXPECT_TRUE(devices_.back()->Start(&error)) << error;
    return devices_.back().get();
}

std::string AppTest::address(const devsim::DeviceSimulator* device) {
    return "127.0.0.1:" + std::to_string(device->port());
}

void AppTest::runApp(const std::function<void()>& script) {
    std::atomic<bool> done{false};
    // The script captures locals by reference, so the thread is joined before runApp returns.
    std::thread scriptThread([&] {
        script();
        done = true;
        RunLoop::main().post([] {});  // wakes the loop to look at `done`
    });
    // Runs the loop in 50 ms slices until the script is done and no run is active, so a run still
    // ending keeps being served.
    while (!done || client().isRunActive()) {
        RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0.05, false);
    }
    scriptThread.join();
    // Whatever the script left queued (a deferred start) runs now.
    RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0.2, false);
}

void AppTest::onMain(std::function<void()> task) {
    foundation::performOnMain(std::move(task));
}

void AppTest::openURL(const std::string& url) {
    onMain([url] {
        appOpenURL(url);
        foundation::NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
    });
}

// The condition is checked before the deadline, so one already true returns true even with a zero
// timeout; otherwise it is polled every 5 ms.
bool AppTest::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> AppTest::serverStarts(devsim::DeviceSimulator* device) {
    std::vector<std::string> starts;
    for (const std::string& text : device->log().Texts(devsim::log_kind::kMirror)) {
        // A server start is a mirror log entry beginning with "start ".
        if (text.rfind("start ", 0) == 0) starts.push_back(text);
    }
    return starts;
}

int AppTest::mirrorCount(devsim::DeviceSimulator* device, const std::string& prefix) {
    int count = 0;
    for (const std::string& text : device->log().Texts(devsim::log_kind::kMirror)) {
        count += text.rfind(prefix, 0) == 0;
    }
    return count;
}
