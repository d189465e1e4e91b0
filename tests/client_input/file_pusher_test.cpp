// Dropped files reach the simulated device through the in-process adb server:
// pushed into /sdcard/Download/, or installed when the name ends in ".apk".
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "control_test_support.h"
#include "file_pusher.h"
#include "install_test_support.h"

namespace {

using namespace std::chrono_literals;

// Builds on the install fixture, which starts simulated devices and makes local files; this
// fixture adds a file pusher bound to one device and a capture of the log.
class FilePusherTest : public InstallTest {
protected:
    void TearDown() override {
        // Only an initialised pusher is stopped, joined and destroyed, and this happens before the
        // base teardown; tests that do this themselves clear pusher_ready_.
        if (pusher_ready_) {
            vl_file_pusher_stop(&fp_);
            vl_file_pusher_join(&fp_);
            vl_file_pusher_destroy(&fp_);
        }
        InstallTest::TearDown();
    }

    void start_pusher(devsim::DeviceSimulator& device) {
        // The pusher reaches the simulated device through this serial, built from its local port.
        serial_ = "127.0.0.1:" + std::to_string(device.port());
        ASSERT_TRUE(vl_file_pusher_init(&fp_, serial_.c_str(), nullptr));
        pusher_ready_ = true;
    }

    void request(vl_file_pusher_action action, const std::string& path) {
        // The copied path is handed to the pusher, which owns it from then on: it is run, or freed
        // unrun by destroy.
        char* file = strdup(path.c_str());
        ASSERT_TRUE(vl_file_pusher_request(&fp_, action, file));
    }

    // Waits for a log line that holds the text.
    bool await_log(const std::string& text) {
        // Allows up to a minute for the outcome of a push or install to be logged.
        return control_test::wait_until([&] { return log_.contains(text); }, 60s);
    }

    // Waits until the device has read a whole file (its DONE record).
    static bool await_file_sent(devsim::DeviceSimulator& device) {
        return device.log().WaitFor(
            [](const std::vector<devsim::LogEntry>& entries) {
                for (const devsim::LogEntry& e : entries) {
                    // rfind from position 0 only matches a prefix, so this finds a sync entry that
                    // starts with "DONE ".
                    if (e.kind == devsim::log_kind::kSync && e.text.rfind("DONE ", 0) == 0) {
                        return true;
                    }
                }
                return false;
            },
            60s);
    }

    control_test::LogCapture log_;
    std::string serial_;
    vl_file_pusher fp_{};
    bool pusher_ready_ = false;
};

TEST_F(FilePusherTest, PushesIntoTheDownloadFolder) {
    devsim::DeviceSimulator& device = Start({});
    // The simulated device starts without the download folder, so it is made first.
    ASSERT_EQ(device.files().MakeDirectory("/sdcard/Download", 0755, true), 0);
    std::string notes = Package("notes.txt", 70 * 1024);
    start_pusher(device);

    request(VL_FILE_PUSHER_ACTION_PUSH, notes);
    ASSERT_TRUE(await_log("notes.txt successfully pushed to /sdcard/Download/"));
    std::string data;
    ASSERT_EQ(device.files().ReadFile("/sdcard/Download/notes.txt", &data), 0);
    // Comparing hashes checks the whole content the device stored against the local file.
    EXPECT_EQ(devsim::Sha256Hex(data), sha256_of_file(notes));
    EXPECT_TRUE(log_.contains("Request to push " + notes));
}

TEST_F(FilePusherTest, InstallsWithReplace) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    std::string apk = Package("app.apk", 20 * 1024);
    start_pusher(device);

    request(VL_FILE_PUSHER_ACTION_INSTALL, apk);
    ASSERT_TRUE(await_log("app.apk successfully installed"));
    std::vector<devsim::PackageRequest> requests = device.packages().Requests();
    // Exactly one install request reached the device, and its first two words are "install" and
    // "-r".
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_GE(requests[0].words.size(), 2u);
    EXPECT_EQ(requests[0].words[0], "install");
    EXPECT_EQ(requests[0].words[1], "-r");
    std::vector<devsim::ReceivedPackageFile> files = device.packages().Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].sha256, sha256_of_file(apk));
}

TEST_F(FilePusherTest, AFailedRequestIsLoggedAndTheNextRuns) {
    devsim::DeviceSimulator& device = Start({});
    ASSERT_EQ(device.files().MakeDirectory("/sdcard/Download", 0755, true), 0);
    std::string second = Package("second.txt", 100);
    start_pusher(device);

    // The missing file fails first; the second request must still run after it, in order.
    request(VL_FILE_PUSHER_ACTION_PUSH, environment_.local_dir() + "/missing.txt");
    request(VL_FILE_PUSHER_ACTION_PUSH, second);
    ASSERT_TRUE(await_log("second.txt successfully pushed"));
    EXPECT_TRUE(log_.contains("Failed to push " + environment_.local_dir() + "/missing.txt to /sdcard/Download/"));
}

// The device holds back its answer, so the push never ends by itself; stop
// interrupts it and the join returns.
TEST_F(FilePusherTest, StopDuringAPushReturnsPromptly) {
    devsim::DeviceOptions options;
    options.features = install_features({});
    // The device holds back its statuses, so after sending the data the push waits for an answer
    // that does not come.
    options.sync.hold_statuses_until = 2;
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    ASSERT_EQ(device.files().MakeDirectory("/sdcard/Download", 0755, true), 0);
    std::string big = Package("big.bin", 200 * 1024);
    start_pusher(device);

    request(VL_FILE_PUSHER_ACTION_PUSH, big);
    // Stopping only after the whole file was read makes stop interrupt a push that is waiting, not
    // one still starting.
    ASSERT_TRUE(await_file_sent(device));

    auto started = std::chrono::steady_clock::now();
    vl_file_pusher_stop(&fp_);
    vl_file_pusher_join(&fp_);
    auto took = std::chrono::steady_clock::now() - started;
    // Stop must cut the wait short rather than let the join wait on the device.
    EXPECT_LT(took, 5s);
    // The interrupted push is logged as a failure.
    EXPECT_TRUE(log_.contains("Failed to push " + big));
    vl_file_pusher_destroy(&fp_);
    // Already joined and destroyed here, so TearDown must skip it.
    pusher_ready_ = false;
}

TEST_F(FilePusherTest, StopDuringAnInstallReturnsPromptly) {
    devsim::DeviceOptions options;
    options.features = install_features({});
    // The same holding device, now for the push that an install starts with.
    options.sync.hold_statuses_until = 2; // the push part of the install stalls
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    std::string apk = Package("slow.apk", 200 * 1024);
    start_pusher(device);

    request(VL_FILE_PUSHER_ACTION_INSTALL, apk);
    ASSERT_TRUE(await_file_sent(device));

    auto started = std::chrono::steady_clock::now();
    vl_file_pusher_stop(&fp_);
    vl_file_pusher_join(&fp_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The interrupted install is logged as a failure.
    EXPECT_TRUE(log_.contains("Failed to install " + apk));
    vl_file_pusher_destroy(&fp_);
    pusher_ready_ = false;
}

// Requests queued after a stop never run; destroy frees them (LeakSanitizer).
TEST_F(FilePusherTest, RequestsAfterStopAreFreedUnrun) {
    devsim::DeviceSimulator& device = Start({});
    start_pusher(device);
    // a.txt is requested before the stop and may or may not run; b.txt and c.apk come after it and
    // must never run.
    request(VL_FILE_PUSHER_ACTION_PUSH, environment_.local_dir() + "/a.txt");
    vl_file_pusher_stop(&fp_);
    request(VL_FILE_PUSHER_ACTION_PUSH, environment_.local_dir() + "/b.txt");
    request(VL_FILE_PUSHER_ACTION_INSTALL, environment_.local_dir() + "/c.apk");
    vl_file_pusher_join(&fp_);
    // No push log for b.txt shows that it never ran.
    EXPECT_FALSE(log_.contains("Pushing " + environment_.local_dir() + "/b.txt"));
    vl_file_pusher_destroy(&fp_);
    pusher_ready_ = false;
}

} // namespace
