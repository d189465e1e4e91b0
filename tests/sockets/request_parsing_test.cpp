// Parsing of smart-socket requests: length digits and "host-serial:" serials.

#include <string>

#include <gtest/gtest.h>

#include "adb/smart_socket.h"

namespace {

// Each row gives the input, whether parsing should succeed and the value expected. Only the first
// four characters are read, so "0010xyz" yields 16. "001" fails for having three digits, and
// "0x10", " 001" and "-001" fail on a non-hex character among the four.
TEST(ParseHexLength, AcceptsExactlyFourHexDigitsOfEitherCase) {
    struct Case {
        const char* text;
        bool ok;
        size_t value;
    } cases[] = {
            {"000c", true, 12},   {"000C", true, 12},  {"000A", true, 10}, {"000a", true, 10},
            {"ffff", true, 65535}, {"FfFf", true, 65535}, {"0000", true, 0}, {"0010xyz", true, 16},
            {"00g1", false, 0},   {"-001", false, 0},  {" 001", false, 0}, {"0x10", false, 0},
            {"001", false, 0},
    };
    for (const Case& c : cases) {
        // The output starts at a value no row expects, so a reported success that never writes it
        // shows up as a mismatch.
        size_t value = 12345;
        EXPECT_EQ(c.ok, parse_hex_length(c.text, &value)) << c.text;
        // On failure the output is not checked at all.
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

// Rows show where the serial ends: at the first ':' for a plain name, so "abc:xyz:features" gives
// "abc". An all-digit port after it, a closed bracketed address, or a prefix such as "usb:",
// "tcp:" or "vsock:" stays part of the serial. A request with no command after the serial, or with
// an empty serial, fails.
TEST(SplitHostSerial, Table) {
    struct Case {
        const char* text;
        bool ok;
        const char* serial;
        const char* command;
    } cases[] = {
            {"abc:get-state", true, "abc", "get-state"},
            {"192.168.1.5:5555:features", true, "192.168.1.5:5555", "features"},
            {"[fe80::1]:5555:features", true, "[fe80::1]:5555", "features"},
            {"[fe80::1]:features", true, "[fe80::1]", "features"},
            {"usb:1-1:features", true, "usb:1-1", "features"},
            {"product:p:get-state", true, "product:p", "get-state"},
            {"model:Pixel_7:get-state", true, "model:Pixel_7", "get-state"},
            {"device:d:get-state", true, "device:d", "get-state"},
            {"localfilesystem:/tmp/s:get-state", true, "localfilesystem:/tmp/s", "get-state"},
            {"abc:xyz:features", true, "abc", "xyz:features"},
            {"tcp:1.2.3.4:5555:features", true, "tcp:1.2.3.4:5555", "features"},
            {"udp:1.2.3.4:features", true, "udp:1.2.3.4", "features"},
            {"tcp:[::1]:7:features", true, "tcp:[::1]:7", "features"},
            {"vsock:3:5555:features", true, "vsock:3:5555", "features"},
            {"host:1234:forward:tcp:1;tcp:2", true, "host:1234", "forward:tcp:1;tcp:2"},
            {"emulator-5554:shell:ls", true, "emulator-5554", "shell:ls"},
            // A '[' without ']' is no bracketed address.
            {"[fe80:features", true, "[fe80", "features"},
            {"", false, "", ""},
            {"abc", false, "", ""},
            {"abc:", false, "", ""},
            {"1.2.3.4:5555:", false, "", ""},
            {"usb:1-1", false, "", ""},
            {"tcp:", false, "", ""},
            {"vsock:3", false, "", ""},
            {"[fe80::1]", false, "", ""},
            {"[fe80::1]x:features", false, "", ""},
            // An empty serial selects nothing.
            {":features", false, "", ""},
            {":get-serialno", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string_view serial;
        std::string_view command;
        bool ok = split_host_serial(c.text, &serial, &command);
        EXPECT_EQ(c.ok, ok) << c.text;
        // Serial and command are compared only when the code and the row agree on success.
        if (ok && c.ok) {
            EXPECT_EQ(c.serial, serial) << c.text;
            EXPECT_EQ(c.command, command) << c.text;
        }
    }
}

}  // namespace
