// Connect requests, runs and stops through the controller, end to end against
// simulated devices.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "devsim/mirror_server.h"
#include "slow_dial_relay.h"

#include <SDL2/SDL_events.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;

// The app's defaults with the given entries appended, as a run's options;
// the video goes to a recording in the temporary HOME.
ClientOptionList runOptions(std::initializer_list<const char*> more = {}) {
    ClientOptionList options = VistleClient::defaultVistleOptions();
    options.push_back("--no-playback");
    options.push_back("--record=" + std::string(getenv("HOME")) + "/run.mkv");
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

bool hasWord(const std::string& text, const std::string& word) {
    return (" " + text + " ").find(" " + word + " ") != std::string::npos;
}

std::vector<std::string> controlMessages(devsim::DeviceSimulator* device) {
    return device->log().Texts(devsim::log_kind::kControl);
}

std::string portOf(const devsim::DeviceSimulator* device) {
    return std::to_string(device->port());
}

}  // namespace

class ControllerE2E : public AppTest {
  protected:
    // "devices" lists the target with that state.
    bool listed(const std::string& target, const std::string& state) {
        return waitUntil([&] {
            std::string devices;
            client().adbExecute({"devices"}, &devices);
            return devices.find(target + "\t" + state + "\n") != std::string::npos;
        });
    }

    // From the script: a connect request as the screens make it.
    void request(devsim::DeviceSimulator* device, ClientOptionList options) {
        std::string port = portOf(device);
        onMain([this, port, options] { client().startWith("127.0.0.1", port, options); });
    }

    void stopOnMain() {
        onMain([this] { client().stopVistle(); });
    }

    bool waitRunReturned() {
        return waitUntil([this] { return !client().isRunActive(); }, kWait);
    }
};

TEST_F(ControllerE2E, ConnectsAndMirrorsThenStops) {
    devsim::DeviceSimulator* device = startDevice();
    const std::string target = address(device);
    runApp([&] {
        request(device, runOptions({"--max-size=1024", "--turn-screen-off"}));
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        // The screen goes off once the pipeline is built; the resume action
        // then syncs the clipboard.
        ASSERT_TRUE(waitUntil([&] { return controlMessages(device).size() >= 2; }, kWait));
        stopOnMain();
        ASSERT_TRUE(callbacks_.waitForCount("disconnected", 1, kWait));
        ASSERT_TRUE(waitRunReturned());
    });

    EXPECT_TRUE(log_->contains("ADB Status Updated: " + target + " - device")) << log_->text();
    std::vector<std::string> starts = serverStarts(device);
    ASSERT_EQ(starts.size(), 1u);
    for (const char* word : {"log_level=debug", "video_bit_rate=4000000", "audio=false", "max_fps=60",
                             "max_size=1024"}) {
        EXPECT_TRUE(hasWord(starts[0], word)) << word << " in " << starts[0];
    }
    std::vector<std::string> events = callbacks_.all();
    EXPECT_EQ(events.front(), "adb-connecting " + target);
    EXPECT_EQ(callbacks_.count("adb-connected " + target), 1);
    EXPECT_EQ(client().connectedSerial(), target);
    EXPECT_EQ(client().status(), ClientStatusStopped);
    EXPECT_EQ(mirrorCount(device, "ended"), 1);
    std::vector<std::string> control = controlMessages(device);
    ASSERT_GE(control.size(), 2u);
    EXPECT_EQ(control[0], "set-screen-power-mode mode=off");
    EXPECT_EQ(control[1].rfind("set-clipboard sequence=0 paste=false", 0), 0u) << control[1];
}

// A request while a run is active stops that run first; the new run starts
// only once the old one has returned.
TEST_F(ControllerE2E, ASecondRequestStopsTheFirstRunAndStartsItsOwn) {
    devsim::DeviceSimulator* first = startDevice();
    devsim::DeviceSimulator* second = startDevice();
    runApp([&] {
        request(first, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        request(second, runOptions({"--max-size=800"}));
        ASSERT_TRUE(callbacks_.waitForCount("connected", 2, kWait)) << log_->text();
        // The app saw the first run end before the second connected; the
        // device notices the closed connections in its own time.
        std::vector<std::string> events = callbacks_.all();
        auto firstConnected = std::find(events.begin(), events.end(), "connected");
        auto secondConnected = std::find(firstConnected + 1, events.end(), "connected");
        EXPECT_LT(std::find(events.begin(), events.end(), "disconnected"), secondConnected)
                << "the first run ended before the second connected";
        EXPECT_TRUE(waitUntil([&] { return mirrorCount(first, "ended") == 1; }))
                << "the first device's server ended";
        stopOnMain();
        ASSERT_TRUE(callbacks_.waitForCount("disconnected", 2, kWait));
        ASSERT_TRUE(waitRunReturned());
    });
    EXPECT_EQ(serverStarts(first).size(), 1u);
    ASSERT_EQ(serverStarts(second).size(), 1u);
    EXPECT_TRUE(hasWord(serverStarts(second)[0], "max_size=800"));
    EXPECT_EQ(client().connectedSerial(), address(second));
}

TEST_F(ControllerE2E, ThreeConnectsInOneProcess) {
    devsim::DeviceSimulator* device = startDevice();
    runApp([&] {
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(i);
            request(device, runOptions());
            ASSERT_TRUE(callbacks_.waitForCount("connected", i, kWait)) << log_->text();
            stopOnMain();
            ASSERT_TRUE(callbacks_.waitForCount("disconnected", i, kWait));
            ASSERT_TRUE(waitUntil([&] { return mirrorCount(device, "ended") == i; }, kWait));
            ASSERT_TRUE(waitRunReturned());
        }
    });
    EXPECT_EQ(serverStarts(device).size(), 3u);
    EXPECT_EQ(callbacks_.count("connect-failed"), 0);
}

// Cancelling while the run waits for the device-side server: the stop ends
// on the run's failure report (or its bound), never hangs, and that failure
// is no news to the person who stopped it.
TEST_F(ControllerE2E, StopWhileStartingReturnsWithinTheBound) {
    devsim::MirrorOptions mirror;
    mirror.never_accept_forward = true;
    devsim::DeviceSimulator* device = startDevice(mirror);
    std::atomic<double> stopSeconds{-1};
    std::atomic<int> statusAfterStop{-1};
    runApp([&] {
        request(device, runOptions({"--force-adb-forward"}));
        ASSERT_TRUE(waitUntil([&] { return !serverStarts(device).empty(); }, kWait)) << log_->text();
        ASSERT_EQ(client().status(), ClientStatusStarting);
        onMain([&] {
            auto start = std::chrono::steady_clock::now();
            client().stopVistle();
            stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            statusAfterStop = client().status();
        });
        ASSERT_TRUE(waitUntil([&] { return stopSeconds >= 0; }, kWait));
        ASSERT_TRUE(waitRunReturned());
    });
    EXPECT_LT(stopSeconds.load(), 10.0);
    EXPECT_NE(statusAfterStop.load(), ClientStatusConnected);
    EXPECT_EQ(callbacks_.count("connected"), 0);
    EXPECT_EQ(callbacks_.count("connect-failed"), 0) << "a stopped start told as a failure";
    EXPECT_EQ(client().status(), ClientStatusStopped);
}

// Already connected, beside another device: no "disconnect" and no
// "connect"; the run mirrors the requested device.
TEST_F(ControllerE2E, AnAlreadyConnectedTargetIsMirroredBesideAnotherDevice) {
    devsim::DeviceSimulator* target = startDevice();
    devsim::DeviceSimulator* other = startDevice();
    runApp([&] {
        client().adbExecute({"connect", address(target)}, nullptr);
        client().adbExecute({"connect", address(other)}, nullptr);
        ASSERT_TRUE(listed(address(target), "device"));
        ASSERT_TRUE(listed(address(other), "device"));
        request(target, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        stopOnMain();
        ASSERT_TRUE(waitRunReturned());
    });
    EXPECT_TRUE(log_->contains("adb device already connected " + address(target)));
    EXPECT_FALSE(log_->contains("Multiple"));
    EXPECT_EQ(target->log().EntriesOfKind(devsim::log_kind::kAccept).size(), 1u) << "no second connection";
    EXPECT_EQ(serverStarts(target).size(), 1u);
    EXPECT_TRUE(serverStarts(other).empty());
}

// Not connected yet, with another device connected: every device is
// disconnected first, then the target connects and is mirrored.
TEST_F(ControllerE2E, AFreshTargetDisconnectsEveryDeviceThenConnects) {
    devsim::DeviceSimulator* target = startDevice();
    devsim::DeviceSimulator* other = startDevice();
    runApp([&] {
        client().adbExecute({"connect", address(other)}, nullptr);
        ASSERT_TRUE(listed(address(other), "device"));
        request(target, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        stopOnMain();
        ASSERT_TRUE(waitRunReturned());
    });
    EXPECT_FALSE(other->log().EntriesOfKind(devsim::log_kind::kClosed).empty()) << "the other device was let go";
    EXPECT_EQ(target->log().EntriesOfKind(devsim::log_kind::kAccept).size(), 1u);
    EXPECT_TRUE(log_->contains("adb connnect code: 0, message: connected to " + address(target)));
    EXPECT_EQ(serverStarts(target).size(), 1u);
}

// A start that reaches the main thread while a run is on its stack (here: a
// device report handled inside the run's event wait) waits until that run
// has returned instead of nesting a second run inside it.
TEST_F(ControllerE2E, AStartDuringARunWaitsUntilTheRunHasReturned) {
    devsim::DeviceSimulator* device = startDevice();
    runApp([&] {
        request(device, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        onMain([this] { client().startWithOptions(runOptions({"--max-size=640"})); });
        ASSERT_TRUE(log_->waitFor("A mirroring run is still active", kWait));
        EXPECT_EQ(serverStarts(device).size(), 1u);
        // The first run ends; then the deferred one starts on the same device
        // (still connected: only the run's own server went away).
        onMain([] {
            SDL_Event quit = {};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
        ASSERT_TRUE(callbacks_.waitForCount("connected", 2, kWait)) << log_->text();
        EXPECT_EQ(mirrorCount(device, "ended"), 1);
        stopOnMain();
        ASSERT_TRUE(waitUntil([&] { return mirrorCount(device, "ended") == 2; }, kWait));
        ASSERT_TRUE(waitRunReturned());
    });
    std::vector<std::string> starts = serverStarts(device);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FALSE(hasWord(starts[0], "max_size=640"));
    EXPECT_TRUE(hasWord(starts[1], "max_size=640"));
}

TEST_F(ControllerE2E, PowerSavingCapsTheRunAtThirtyFramesPerSecond) {
    devsim::DeviceSimulator* device = startDevice();
    client().setEnablePowerSavingMode(true);
    runApp([&] {
        request(device, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        stopOnMain();
        ASSERT_TRUE(waitRunReturned());
    });
    client().setEnablePowerSavingMode(false);
    EXPECT_TRUE(log_->contains("Power saving mode enabled, --max-fps set to 30hz"));
    ASSERT_EQ(serverStarts(device).size(), 1u);
    EXPECT_TRUE(hasWord(serverStarts(device)[0], "max_fps=30")) << serverStarts(device)[0];
}

// A request for A, slow to reach, replaced by a request for B, slower
// still: A's left-behind connect goes through first, and the adb server's
// news of A is no news to B's request. B is mirrored; A gets nothing pushed
// or run.
TEST_F(ControllerE2E, AnAbandonedRequestsDeviceIsNeverMirroredByTheNextRequest) {
    devsim::DeviceSimulator* a = startDevice();
    devsim::DeviceSimulator* b = startDevice();
    SlowDialRelay slowA(a->port());
    SlowDialRelay slowB(b->port());
    const std::string targetA = "127.0.0.1:" + std::to_string(slowA.port());
    const std::string targetB = "127.0.0.1:" + std::to_string(slowB.port());
    const std::string disconnected = "adb disconnect: disconnected everything";
    runApp([&] {
        onMain([&] { client().startWith("127.0.0.1", std::to_string(slowA.port()), runOptions()); });
        // A's request is at its connect, which hangs in the dial.
        ASSERT_TRUE(log_->waitFor(disconnected, kWait)) << log_->text();
        onMain([&] { client().startWith("127.0.0.1", std::to_string(slowB.port()), runOptions()); });
        ASSERT_TRUE(waitUntil([&] { return log_->count(disconnected) >= 2; }, kWait)) << log_->text();
        // B's request is at its connect too: A's left-behind one goes through.
        slowA.release();
        ASSERT_TRUE(waitUntil([&] { return !a->log().EntriesOfKind(devsim::log_kind::kOnline).empty(); }, kWait))
                << log_->text();
        slowB.release();
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        stopOnMain();
        ASSERT_TRUE(waitRunReturned());
    });
    for (const std::string& opened : a->log().Texts(devsim::log_kind::kOpen)) {
        EXPECT_NE(opened.rfind("sync:", 0), 0u) << "pushed to A: " << opened;
        EXPECT_NE(opened.rfind("shell", 0), 0u) << "ran on A: " << opened;
    }
    EXPECT_TRUE(a->log().Texts(devsim::log_kind::kShell).empty());
    EXPECT_TRUE(serverStarts(a).empty());
    ASSERT_EQ(serverStarts(b).size(), 1u);
    EXPECT_EQ(callbacks_.count("adb-connected " + targetB), 1);
    EXPECT_EQ(callbacks_.count("adb-connected " + targetA), 0);
    EXPECT_EQ(client().connectedSerial(), targetB);
}

// A device that asks its user for approval: the connect says it failed to
// authenticate, the person is asked to accept on the device, and once
// accepted the device is mirrored. That connect went on to a run: it leaves
// no failure to tell behind.
TEST_F(ControllerE2E, AConnectApprovedOnTheDeviceTellsNoFailure) {
    devsim::DeviceOptions approving;
    approving.auth = devsim::AuthPolicy::kRequireKey;
    approving.offered_key = devsim::OfferedKeyPolicy::kAfterDelay;
    approving.offered_key_delay = 3s;
    devsim::DeviceSimulator* device = startDevice(approving);
    const std::string target = address(device);
    runApp([&] {
        request(device, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("adb-unauthorized " + target, 1, kWait)) << log_->text();
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        stopOnMain();
        ASSERT_TRUE(waitRunReturned());
        // Whatever the request still had to tell has reached the main thread.
        client().adbStartQueue().waitUntilAllDone();
    });
    EXPECT_TRUE(log_->contains("failed to authenticate to " + target)) << log_->text();
    EXPECT_EQ(callbacks_.count("adb-connect-failed " + target), 0) << testing::PrintToString(callbacks_.all());
    EXPECT_EQ(serverStarts(device).size(), 1u);
}

// A device that is never approved: once the request stops following it, the
// connect's failure is told (after the prompt to accept on the device).
TEST_F(ControllerE2E, AConnectNeverApprovedIsToldAsAFailureWhenTheFollowEnds) {
    devsim::DeviceOptions waiting;
    waiting.auth = devsim::AuthPolicy::kRequireKey;
    waiting.offered_key = devsim::OfferedKeyPolicy::kNever;
    devsim::DeviceSimulator* device = startDevice(waiting);
    const std::string target = address(device);
    const auto kept = VistleClient::setFollowLimitForTesting(2s);
    runApp([&] {
        request(device, runOptions());
        ASSERT_TRUE(callbacks_.waitForCount("adb-unauthorized " + target, 1, kWait)) << log_->text();
        EXPECT_TRUE(callbacks_.waitForCount("adb-connect-failed " + target, 1, kWait)) << log_->text();
        stopOnMain();
    });
    VistleClient::setFollowLimitForTesting(kept);
    EXPECT_TRUE(log_->contains("is still unauthorized: no longer followed")) << log_->text();
    EXPECT_TRUE(serverStarts(device).empty());
}
