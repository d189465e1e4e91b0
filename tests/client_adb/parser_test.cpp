/*
 * Table tests for three client parsers: the "adb devices" listing, the device type guessed from a
 * serial, and the wlan address taken from route output. Each helper copies its text before parsing
 * because the parsers take a non-const `char*`. The devices helper turns the C array into
 * comparable values, checks that no entry comes out selected and that a non-empty array has at
 * least ten slots, and returns the parser's result separately from the devices.
 */
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/adb_parser.h"

namespace {

struct ParsedDevice {
    std::string serial;
    std::string state;
    // Turning a null model into "(none)" lets an absent model be compared like any other string.
    std::string model;  // "(none)" when absent
    bool operator==(const ParsedDevice& o) const {
        return serial == o.serial && state == o.state && model == o.model;
    }
};

std::ostream& operator<<(std::ostream& out, const ParsedDevice& d) {
    return out << "{" << d.serial << ", " << d.state << ", " << d.model << "}";
}

bool parse(const std::string& text, std::vector<ParsedDevice>* out) {
    std::string copy = text;
    struct vl_adb_devices devices = VL_ADB_DEVICES_EMPTY;
    // `ok` and the devices are kept apart: the "no header" case returns false, while a header with
    // no valid line returns true with no devices.
    bool ok = vl_adb_parse_devices(&copy[0], &devices);
    for (size_t i = 0; i < devices.size; ++i) {
        const vl_adb_device& d = devices.data[i];
        out->push_back({d.serial, d.state, d.model ? d.model : "(none)"});
        EXPECT_FALSE(d.selected);
    }
    if (devices.size) {
        // Any non-empty result must have capacity for at least ten devices.
        EXPECT_GE(devices.cap, 10u);
    }
    vl_adb_devices_destroy(&devices);
    return ok;
}

TEST(ClientAdbParser, DevicesTable) {
    const struct {
        const char* why;
        std::string text;
        bool ok;
        std::vector<ParsedDevice> devices;
    } cases[] = {
        {"long listing of this server",
         "List of devices attached\n"
         "127.0.0.1:40001        device product:devsim_product model:Devsim device:devsim "
         "transport_id:1\n"
         "emulator-5554          unauthorized transport_id:2\n\n",
         true,
         {{"127.0.0.1:40001", "device", "Devsim"}, {"emulator-5554", "unauthorized", "(none)"}}},
        {"lines before the header are not devices",
         "0123456789ABCDEF device\nList of devices attached\nR58M device usb:1-4 model:Pixel_7\n",
         true,
         {{"R58M", "device", "Pixel_7"}}},
        {"daemon notices are dropped",
         "* daemon not running; starting now at tcp:5037\n"
         "* daemon started successfully\n"
         "List of devices attached\n"
         "* something\n"
         "adb server version (40) doesn't match this client (41); killing...\n"
         "abc\tdevice\n",
         true,
         {{"abc", "device", "(none)"}}},
        {"a serial without a state is refused", "List of devices attached\nlonely\nlonely2 \n",
         true, {}},
        {"model among other words",
         "List of devices attached\r\nserial device product:x model:Pixel_7 device:y\r\r\n", true,
         {{"serial", "device", "Pixel_7"}}},
        {"no header", "serial device\n", false, {}},
        {"last line without a newline", "List of devices attached\nA device\nB offline", true,
         {{"A", "device", "(none)"}, {"B", "offline", "(none)"}}},
    };
    // Each row names its case through `why`, so a failing row is identified in the message.
    for (const auto& c : cases) {
        std::vector<ParsedDevice> devices;
        EXPECT_EQ(c.ok, parse(c.text, &devices)) << c.why;
        EXPECT_EQ(c.devices, devices) << c.why;
    }
}

TEST(ClientAdbParser, ManyDevicesGrowTheArray) {
    std::string text = "List of devices attached\n";
    // Twenty-five lines are more than ten, so the array must grow. The serial at index 24 shows
    // the order is kept through the growth.
    for (int i = 0; i < 25; ++i) text += "dev" + std::to_string(i) + " device\n";
    std::vector<ParsedDevice> devices;
    EXPECT_TRUE(parse(text, &devices));
    ASSERT_EQ(25u, devices.size());
    EXPECT_EQ("dev24", devices[24].serial);
}

TEST(ClientAdbParser, DeviceTypes) {
    // "emulator-" serials are emulators, host:port serials are TCP/IP, and anything else is USB.
    EXPECT_EQ(VL_ADB_DEVICE_TYPE_EMULATOR, vl_adb_device_get_type("emulator-5554"));
    EXPECT_EQ(VL_ADB_DEVICE_TYPE_TCPIP, vl_adb_device_get_type("192.168.1.5:5555"));
    EXPECT_EQ(VL_ADB_DEVICE_TYPE_USB, vl_adb_device_get_type("0123456789ABCDEF"));
}

std::string ip_of(const std::string& text) {
    std::string copy = text;
    // The result is freed with `free`, so the parser returns an allocated string or null, which
    // prints as "(null)".
    char* ip = vl_adb_parse_device_ip(&copy[0]);
    std::string result = ip ? ip : "(null)";
    free(ip);
    return result;
}

TEST(ClientAdbParser, DeviceIpTable) {
    const struct {
        const char* why;
        const char* text;
        const char* ip;
    } cases[] = {
        {"wlan0 route", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.5\n",
         "192.168.1.5"},
        {"eth0 is ignored, wlan1 found",
         "10.0.2.0/24 dev eth0 proto kernel scope link src 10.0.2.15\r\n"
         "192.168.7.0/24 dev wlan1 proto kernel scope link src 192.168.7.9\r\n",
         "192.168.7.9"},
        {"short lines are skipped", "default via 10.0.0.1\n192.168.1.0/24 dev wlan0  proto kernel "
                                    "scope link src 192.168.1.6",
         "192.168.1.6"},
        {"last line without a newline, trailing carriage return",
         "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.8\r", "192.168.1.8"},
        {"nothing on wlan", "10.0.2.0/24 dev eth0 proto kernel scope link src 10.0.2.15\n",
         "(null)"},
        {"empty", "", "(null)"},
    };
    for (const auto& c : cases) {
        // Only routes on wlan interfaces count, and their src address is returned. Short lines are
        // skipped, carriage returns are dropped, and empty text gives null.
        EXPECT_EQ(c.ip, ip_of(c.text)) << c.why;
    }
}

}  // namespace
