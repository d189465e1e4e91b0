// The wrappers and device selection against the in-process server and
// simulated devices over loopback TCP.
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adb/adb.h"
#include "adb_fixture.h"
#include "cli.h"

namespace {

// Result of one selection attempt; serial, state and model are only filled when ok is true, and
// log always holds whatever the wrapper printed.
struct Selection {
    bool ok = false;
    std::string serial;
    std::string state;
    std::string model;
    std::string log;
};

// Runs the selector against the server with both output streams captured, so each test can check
// the printed messages without them reaching the console.
Selection Select(vl_adb_device_selector selector) {
    Selection result;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vl_adb_device device = {};
    result.ok = vl_adb_select_device(nullptr, &selector, 0, &device);
    std::string out = testing::internal::GetCapturedStdout();
    // Standard error comes first, then standard output; the checks search with find, so the order
    // does not matter to them.
    result.log = testing::internal::GetCapturedStderr() + out;
    if (result.ok) {
        result.serial = device.serial;
        result.state = device.state;
        // The model is copied as an empty string when the device reports none.
        result.model = device.model ? device.model : "";
        // Strings are copied into std::string first because the device struct is released here.
        vl_adb_device_destroy(&device);
    }
    return result;
}

using ClientAdbWrappers = ClientAdbTest;

TEST_F(ClientAdbWrappers, SelectsFromTheRealListing) {
    devsim::DeviceSimulator* first = StartDevice({});
    const std::string address = Address(first);

    Selection by_serial = Select({VL_ADB_DEVICE_SELECT_SERIAL, address.c_str()});
    ASSERT_TRUE(by_serial.ok) << by_serial.log;
    EXPECT_EQ(address, by_serial.serial);
    EXPECT_EQ("device", by_serial.state);
    EXPECT_EQ("Devsim", by_serial.model);
    // A successful selection announces the device it found.
    EXPECT_NE(std::string::npos, by_serial.log.find("INFO: ADB device found:\n"));

    // An address without a port selects its device.
    Selection by_ip = Select({VL_ADB_DEVICE_SELECT_SERIAL, "127.0.0.1"});
    ASSERT_TRUE(by_ip.ok) << by_ip.log;
    EXPECT_EQ(address, by_ip.serial);

    // Port 1 matches no simulated device, so the serial is reported as not found.
    Selection wrong_port = Select({VL_ADB_DEVICE_SELECT_SERIAL, "127.0.0.1:1"});
    EXPECT_FALSE(wrong_port.ok);
    EXPECT_NE(std::string::npos, wrong_port.log.find("ERROR: Could not find ADB device 127.0.0.1:1:\n"));

    // Every simulated device is reached over TCP, so a USB selection finds nothing, while TCPIP
    // finds exactly the one device.
    EXPECT_FALSE(Select({VL_ADB_DEVICE_SELECT_USB, nullptr}).ok);
    EXPECT_TRUE(Select({VL_ADB_DEVICE_SELECT_TCPIP, nullptr}).ok);

    devsim::DeviceSimulator* second = StartDevice({});
    // With two devices, selecting any device is ambiguous: the error names the count and both
    // addresses, and no "found" line is printed.
    Selection all = Select({VL_ADB_DEVICE_SELECT_ALL, nullptr});
    EXPECT_FALSE(all.ok);
    EXPECT_NE(std::string::npos, all.log.find("ERROR: Multiple (2) ADB devices:\n")) << all.log;
    EXPECT_NE(std::string::npos, all.log.find(address));
    EXPECT_NE(std::string::npos, all.log.find(Address(second)));
    EXPECT_EQ(std::string::npos, all.log.find("ADB device found"));

    // The bare IP now prefixes both serials, so it becomes ambiguous too.
    Selection both_ips = Select({VL_ADB_DEVICE_SELECT_SERIAL, "127.0.0.1"});
    EXPECT_FALSE(both_ips.ok);
    EXPECT_NE(std::string::npos,
              both_ips.log.find("ERROR: Multiple (2) ADB devices with serial 127.0.0.1:\n"));

    // The full address with its port still picks exactly the second device.
    Selection exact = Select({VL_ADB_DEVICE_SELECT_SERIAL, Address(second).c_str()});
    EXPECT_TRUE(exact.ok) << exact.log;
}

TEST_F(ClientAdbWrappers, UnauthorizedDeviceIsNotSelected) {
    devsim::DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.offered_key = devsim::OfferedKeyPolicy::kNever;
    // The device requires a key and never offers one, so authentication cannot succeed.
    devsim::DeviceSimulator* device = StartDevice(options, false);
    const std::string address = Address(device);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(vl_adb_connect(nullptr, address.c_str(), 0));
    // The server's own log lines share standard error.
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, printed.find("failed to authenticate to " + address + "\n")) << printed;
    // The listing has to show the unauthorized state before selection is tried, or the test would
    // race the server.
    ASSERT_TRUE(WaitForState(address, "unauthorized"));

    Selection selection = Select({VL_ADB_DEVICE_SELECT_ALL, nullptr});
    EXPECT_FALSE(selection.ok);
    EXPECT_NE(std::string::npos, selection.log.find("ERROR: Device is unauthorized:\n"));
    // The failure lists each rejected device with its transport tag and address.
    EXPECT_NE(std::string::npos, selection.log.find("ERROR:     --> (tcpip)  " + address));
    EXPECT_NE(std::string::npos,
              selection.log.find("ERROR: A popup should open on the device to request authorization.\n"));
    EXPECT_NE(std::string::npos, selection.log.find("ERROR: Check the FAQ: <"));
}

TEST_F(ClientAdbWrappers, ConnectTwiceAndDeviceOutputs) {
    devsim::DeviceOptions options;
    // The test later reads this property back through getprop.
    options.properties["service.adb.tcp.port"] = "5555";
    // Two routes, so the expected result shows which source address the IP lookup picks: the wlan0
    // one, not eth0.
    options.shell_commands.push_back(
        {"ip route",
         "10.0.2.0/24 dev eth0 proto kernel scope link src 10.0.2.15\n"
         "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42\n",
         "", 0});
    devsim::DeviceSimulator* device = StartDevice(options);
    const std::string address = Address(device);

    // Already connected is a failure for the client.
    EXPECT_FALSE(vl_adb_connect(nullptr, address.c_str(), VL_ADB_NO_STDERR));

    // The returned string is heap memory owned by the caller and released with free.
    char* port = vl_adb_getprop(nullptr, address.c_str(), "service.adb.tcp.port", 0);
    ASSERT_NE(nullptr, port);
    EXPECT_STREQ("5555", port);
    free(port);

    char* ip = vl_adb_get_device_ip(nullptr, address.c_str(), 0);
    ASSERT_NE(nullptr, ip);
    EXPECT_STREQ("192.168.1.42", ip);
    free(ip);

    // The IP lookup reaches the device as an "ip route" shell command.
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kShell, "ip route"));

    EXPECT_TRUE(vl_adb_disconnect(nullptr, address.c_str(), 0));
    testing::internal::CaptureStderr();
    // A second disconnect fails because the device is already gone, and the wrapper reports adb's
    // exit value.
    EXPECT_FALSE(vl_adb_disconnect(nullptr, address.c_str(), 0));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("ERROR: \"adb disconnect\" returned with value 1\n")) << log;
}

// Option scans share process-wide state: the client's parse and the command
// lines' own option parsing ("shell" options, file transfer options) run on
// different threads at once, each seeing only its own words.
TEST_F(ClientAdbWrappers, ClientParseAndCommandLineOptionsAtOnce) {
    devsim::DeviceSimulator* device = StartDevice({});
    const std::string address = Address(device);
    std::atomic<bool> done{false};
    std::atomic<int> parse_mismatches{0};
    std::thread parser([&] {
        while (!done.load()) {
            // The words are rebuilt on every pass because argv needs mutable char pointers into
            // them.
            std::vector<std::string> words = {"vistle-client", "--max-fps=30", "-ft", "--no-audio"};
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(&word[0]);
            struct vl_cli_args args = vl_cli_args_default();
            bool ok = vl_parse_args(&args, (int)argv.size(), argv.data());
            // A failed parse or a wrong frame rate means another thread's option scan leaked into
            // this one.
            if (!ok || args.opts.max_fps != 30) parse_mismatches++;
        }
    });
    for (int i = 0; i < 10; ++i) {
        CommandResult shell =
            run_adb({"-s", address.c_str(), "shell", "-T", "-e", "none", "echo", "hi"});
        EXPECT_EQ(0, shell.status);
        EXPECT_EQ("hi\n", shell.output);
        // Here "-q" is expected to be rejected by the shell command, giving status 1.
        CommandResult bad = run_adb({"-s", address.c_str(), "shell", "-q", "echo"});
        EXPECT_EQ(1, bad.status);
    }
    // The flag is set before join so that the parser loop ends and join returns.
    done = true;
    parser.join();
    EXPECT_EQ(0, parse_mismatches.load());
}

}  // namespace
