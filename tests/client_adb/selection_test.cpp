// Device selection over scripted "devices -l" outputs, and the wrappers'
// argument vectors, with the process layer's command line replaced.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/adb.h"
#include "adb/adb_tunnel.h"
#include "util/log.h"

namespace {

struct Script {
    std::mutex mutex;
    std::string devices_output;
    std::string connect_output;
    int code = 0;
    std::vector<std::string> commands;  // each vector joined with spaces
};

Script& script() {
    static Script* s = new Script;
    return *s;
}

// Stands in for running adb. It joins argv with single spaces, so {"-s","S","tcpip","5555"}
// becomes "-s S tcpip 5555", and records that line. It then picks the output: devices_output only
// for exactly "devices -l", connect_output when the first argument is "connect", "5555 \r\n" for
// any line containing getprop, and an empty string otherwise. The output is a strdup copy that the
// caller must free, and every command returns s.code.
int scripted_commandline(int argc, const char* const* argv, char** output) {
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string line;
    for (int i = 0; i < argc; ++i) line += std::string(i ? " " : "") + argv[i];
    s.commands.push_back(line);
    std::string text;
    if (line == "devices -l") text = s.devices_output;
    if (argc > 0 && !strcmp(argv[0], "connect")) text = s.connect_output;
    // The trailing space and CRLF let ArgumentVectors check that vl_adb_getprop trims its result
    // down to "5555".
    if (line.find("getprop") != std::string::npos) text = "5555 \r\n";
    *output = strdup(text.c_str());
    return s.code;
}

// The last output is always empty, so nothing can depend on it.
char* scripted_last_output() {
    return strdup("");
}

// Only the command line and last-output slots are filled here, and the last two slots stay null.
const vl_process_backend kScripted = {scripted_commandline, scripted_last_output, nullptr, nullptr};

class SelectionTest : public testing::Test {
  protected:
    // A new backend is installed for every test, and the recorded commands and exit code are
    // reset. The two scripted outputs are not reset, so each test sets the one it needs before
    // calling a wrapper.
    void SetUp() override {
        vl_process_set_backend(&kScripted);
        vl_log_configure();
        script().commands.clear();
        script().code = 0;
    }

    // Selects from the scripted list; returns the log lines (stdout, stderr).
    bool Select(const std::string& devices, vl_adb_device_selector selector, std::string* log,
                std::string* serial = nullptr) {
        // The device list is set before capturing starts, so every call inside the capture sees
        // it.
        script().devices_output = devices;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        vl_adb_device device = {};
        // Uses no interruptor and flags 0, so failures are logged and land in the captured
        // streams.
        bool ok = vl_adb_select_device(nullptr, &selector, 0, &device);
        std::string out = testing::internal::GetCapturedStdout();
        *log = testing::internal::GetCapturedStderr() + out;
        // The serial is copied before vl_adb_device_destroy releases the device that holds it.
        if (ok && serial) *serial = device.serial;
        if (ok) vl_adb_device_destroy(&device);
        return ok;
    }
};

// One TCP/IP entry (host:port) and one USB entry (with usb:), so each selector mode has exactly
// one or two candidates.
const char* kTwoDevices =
    "List of devices attached\n"
    "192.168.1.5:5555       device product:p model:Pixel_7 device:d transport_id:1\n"
    "0123456789ABCDEF       device usb:1-4 product:q model:Nexus transport_id:2\n";

TEST_F(SelectionTest, SelectorTable) {
    const struct {
        vl_adb_device_selector selector;
        bool ok;
        const char* serial;
    } cases[] = {
        {{VL_ADB_DEVICE_SELECT_SERIAL, "192.168.1.5"}, true, "192.168.1.5:5555"},
        {{VL_ADB_DEVICE_SELECT_SERIAL, "192.168.1.5:5555"}, true, "192.168.1.5:5555"},
        {{VL_ADB_DEVICE_SELECT_SERIAL, "192.168.1.5:5556"}, false, nullptr},
        {{VL_ADB_DEVICE_SELECT_SERIAL, "192.168.1"}, false, nullptr},
        {{VL_ADB_DEVICE_SELECT_SERIAL, "0123456789ABCDEF"}, true, "0123456789ABCDEF"},
        {{VL_ADB_DEVICE_SELECT_USB, nullptr}, true, "0123456789ABCDEF"},
        {{VL_ADB_DEVICE_SELECT_TCPIP, nullptr}, true, "192.168.1.5:5555"},
        {{VL_ADB_DEVICE_SELECT_ALL, nullptr}, false, nullptr},
    };
    for (const auto& c : cases) {
        std::string log, serial;
        bool ok = Select(kTwoDevices, c.selector, &log, &serial);
        EXPECT_EQ(c.ok, ok) << (c.selector.serial ? c.selector.serial : "") << "\n" << log;
        // The serial is compared only when both the expected and the actual outcome are success,
        // so a failed selection never dereferences a null expected serial.
        if (c.ok && ok) {
            EXPECT_EQ(c.serial, serial);
        }
    }
}

TEST_F(SelectionTest, MessagesOfEachFailure) {
    std::string log;
    vl_adb_device_selector all = {VL_ADB_DEVICE_SELECT_ALL, nullptr};
    EXPECT_FALSE(Select(kTwoDevices, all, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Multiple (2) ADB devices:\n"));
    EXPECT_NE(std::string::npos,
              log.find("ERROR:     --> (tcpip)  192.168.1.5:5555" + std::string(4 + 2 + 10, ' ') +
                       "device  Pixel_7\n"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("ERROR:     -->   (usb)  0123456789ABCDEF" + std::string(4 + 2 + 10, ' ') +
                       "device  Nexus\n"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("ERROR: Select a device via -s (--serial), -d (--select-usb) or -e "
                       "(--select-tcpip)\n"));

    // For a serial that does not match, every listed device is still printed, without the arrow
    // marking a selection.
    vl_adb_device_selector serial = {VL_ADB_DEVICE_SELECT_SERIAL, "nope"};
    EXPECT_FALSE(Select(kTwoDevices, serial, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not find ADB device nope:\n"));
    EXPECT_NE(std::string::npos, log.find("ERROR:         (tcpip)  192.168.1.5:5555"));

    vl_adb_device_selector usb = {VL_ADB_DEVICE_SELECT_USB, nullptr};
    // The only entry, emulator-5554, does not count as a USB device, so the USB selector finds
    // none.
    EXPECT_FALSE(Select("List of devices attached\nemulator-5554 device\n", usb, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not find any ADB device over USB:\n"));

    vl_adb_device_selector tcpip = {VL_ADB_DEVICE_SELECT_TCPIP, nullptr};
    // Both "A:1" and "emulator-5554" count as TCP/IP, which gives "Multiple (2)".
    EXPECT_FALSE(Select("List of devices attached\nA:1 device\nemulator-5554 device\n", tcpip, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Multiple (2) ADB devices over TCP/IP:\n"));

    EXPECT_FALSE(Select("List of devices attached\n\n", all, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not find any ADB device\n"));

    // A sole device in the unauthorized state fails selection even under SELECT_ALL.
    EXPECT_FALSE(Select("List of devices attached\nX:1 unauthorized\n", all, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Device is unauthorized:\n"));
    EXPECT_NE(std::string::npos,
              log.find("ERROR: A popup should open on the device to request authorization.\n"));
    EXPECT_NE(std::string::npos, log.find("ERROR: Check the FAQ: <http"));

    EXPECT_FALSE(Select("List of devices attached\nX:1 offline\n", all, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Device could not be connected (state=offline)\n"));

    // Output without the expected header line counts as a failure to list, not as an empty list.
    EXPECT_FALSE(Select("garbage\n", all, &log));
    EXPECT_NE(std::string::npos, log.find("ERROR: Could not list ADB devices\n"));

    EXPECT_TRUE(Select("List of devices attached\nX:1 device\n", all, &log));
    EXPECT_NE(std::string::npos, log.find("INFO: ADB device found:\n"));
    EXPECT_NE(std::string::npos, log.find("INFO:     --> (tcpip)  X:1"));
}

TEST_F(SelectionTest, OversizedDeviceListIsRefused) {
    std::string text = "List of devices attached\n";
    while (text.size() < 70000) text += "serial-with-a-long-name device\n";
    std::string log;
    vl_adb_device_selector all = {VL_ADB_DEVICE_SELECT_ALL, nullptr};
    EXPECT_FALSE(Select(text, all, &log));
    EXPECT_NE(std::string::npos,
              log.find("WARN: Result of \"adb devices -l\" does not fit in 64Kb. Please report an "
                       "issue.\n"));
}

// Each wrapper is called once with serial "S", and the recorded lines must match in call order.
// forward maps tcp to localabstract while reverse maps localabstract to tcp, install adds -r, and
// getprop runs through shell. The argument "local file" shows up unquoted only because the
// scripted command line joins arguments with spaces.
TEST_F(SelectionTest, ArgumentVectors) {
    vl_adb_start_server(nullptr, 0);
    vl_adb_kill_server(nullptr, 0);
    vl_adb_forward(nullptr, "S", 27183, "vistle_0000002a", 0);
    vl_adb_forward_remove(nullptr, "S", 27183, 0);
    vl_adb_reverse(nullptr, "S", "vistle_0000002a", 65535, 0);
    vl_adb_reverse_remove(nullptr, "S", "vistle_0000002a", 0);
    vl_adb_push(nullptr, "S", "local file", "/data/local/tmp/x.jar", 0);
    vl_adb_install(nullptr, "S", "app.apk", 0);
    vl_adb_tcpip(nullptr, "S", 5555, 0);
    vl_adb_disconnect(nullptr, "1.2.3.4:5555", 0);
    char* prop = vl_adb_getprop(nullptr, "S", "service.adb.tcp.port", 0);
    ASSERT_NE(nullptr, prop);
    EXPECT_STREQ("5555", prop);
    free(prop);
    const std::vector<std::string> expected = {
        "start-server",
        "kill-server",
        "-s S forward tcp:27183 localabstract:vistle_0000002a",
        "-s S forward --remove tcp:27183",
        "-s S reverse localabstract:vistle_0000002a tcp:65535",
        "-s S reverse --remove localabstract:vistle_0000002a",
        "-s S push local file /data/local/tmp/x.jar",
        "-s S install -r app.apk",
        "-s S tcpip 5555",
        "disconnect 1.2.3.4:5555",
        "-s S shell getprop service.adb.tcp.port",
    };
    EXPECT_EQ(expected, script().commands);
}

// Only output starting "connected to" counts as success. Other output is echoed to stderr, and
// only its first line is kept with the CR dropped. With VL_ADB_NO_STDERR nothing is printed in any
// case.
TEST_F(SelectionTest, ConnectSucceedsOnlyOnConnected) {
    const struct {
        const char* output;
        bool ok;
        const char* printed;
    } cases[] = {
        {"connected to 1.2.3.4:5555\n", true, ""},
        {"already connected to 1.2.3.4:5555\n", false, "already connected to 1.2.3.4:5555\n"},
        {"failed to connect to 1.2.3.4:5555\r\nmore\n", false, "failed to connect to 1.2.3.4:5555\n"},
    };
    for (const auto& c : cases) {
        script().connect_output = c.output;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.ok, vl_adb_connect(nullptr, "1.2.3.4:5555", 0)) << c.output;
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStderr());
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.ok, vl_adb_connect(nullptr, "1.2.3.4:5555", VL_ADB_NO_STDERR));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
}

TEST_F(SelectionTest, FailuresAreLoggedUnlessAsked) {
    // Every scripted command now exits with 1, so push fails. The failure is logged unless
    // VL_ADB_NO_LOGERR is passed.
    script().code = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vl_adb_push(nullptr, "S", "a", "b", 0));
    EXPECT_EQ("ERROR: \"adb push\" returned with value 1\n", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vl_adb_push(nullptr, "S", "a", "b", VL_ADB_NO_LOGERR));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(SelectionTest, InterruptedWrapperFailsSilently) {
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    // The interruptor is already triggered before the call, so push must fail and print nothing.
    vl_intr_interrupt(&intr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vl_adb_push(&intr, "S", "a", "b", 0));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    vl_intr_destroy(&intr);
}

TEST_F(SelectionTest, OverlongSocketNameRunsNothing) {
    // With 109 characters the name is refused, while 108 characters still fits.
    std::string name(109, 'n');
    std::string fits(108, 'f');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vl_adb_forward(nullptr, "S", 1, name.c_str(), 0));
    EXPECT_FALSE(vl_adb_reverse(nullptr, "S", name.c_str(), 1, 0));
    EXPECT_FALSE(vl_adb_reverse_remove(nullptr, "S", name.c_str(), 0));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(script().commands.empty());
    // forward and reverse report that the name could not be written, while reverse_remove reports
    // the name as too long. In every case no command reaches the process layer.
    EXPECT_EQ(
        "ERROR: Could not write socket name\nERROR: Could not write socket name\n"
        "ERROR: Device socket name too long\n",
        log);
    // The 108-character name produces exactly one command, with the name passed in full.
    EXPECT_TRUE(vl_adb_reverse_remove(nullptr, "S", fits.c_str(), 0));
    ASSERT_EQ(1u, script().commands.size());
    EXPECT_EQ("-s S reverse --remove localabstract:" + fits, script().commands[0]);
}

}  // namespace
