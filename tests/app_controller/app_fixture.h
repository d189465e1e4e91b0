#pragma once

// The controller end to end inside the test process: the main thread runs
// the app's main run loop (with the event pump, as the application shell
// does) while a script on another thread acts as the user and watches what
// happens; the in-process adb server reaches simulated devices with their
// mirroring server over loopback TCP. The adb server's fixed port and the
// reverse-tunnel ports need the test's own network namespace.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VistleClient.h"
#include "devsim/device_simulator.h"
#include "stderr_capture.h"
#include "support/temp_dir.h"

// What the controller's callbacks reported, in order.
class Callbacks {
  public:
    void install(VistleClient& client);
    std::vector<std::string> all() const;
    int count(const std::string& event) const;
    bool waitForCount(const std::string& event, int count, std::chrono::milliseconds timeout) const;

  private:
    void add(std::string event);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;  // "adb-connected <serial>", "connected", "disconnected", ...
};

class AppTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated device with its mirroring server, listening (not connected).
    devsim::DeviceSimulator* startDevice(devsim::MirrorOptions mirror = {});
    // The same with the device's other options (its mirroring server is on).
    devsim::DeviceSimulator* startDevice(devsim::DeviceOptions options);
    static std::string address(const devsim::DeviceSimulator* device);

    // Runs the app's main loop on this (the main) thread while `script` runs
    // on a thread of its own; returns when the script has ended and no run
    // is active any more.
    void runApp(const std::function<void()>& script);

    // From the script: work for the main thread, queued without waiting.
    static void onMain(std::function<void()> task);
    // From the script: the system hands the app a URL, then the app is active.
    static void openURL(const std::string& url);
    // From the script: waits (bounded) for a condition that other threads make true.
    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The device's mirroring server starts ("start <words>"), in order.
    static std::vector<std::string> serverStarts(devsim::DeviceSimulator* device);
    static int mirrorCount(devsim::DeviceSimulator* device, const std::string& prefix);

    VistleClient& client() { return VistleClient::sharedClient(); }

    TempDir data_;
    std::unique_ptr<StderrCapture> log_;
    Callbacks callbacks_;
    std::vector<std::unique_ptr<devsim::DeviceSimulator>> devices_;
};
