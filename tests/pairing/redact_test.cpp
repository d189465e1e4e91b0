/*
 * Checks that redact_pairing_code replaces the code after a pair: segment with <code>, whatever
 * comes before it and whether or not an address follows. Text without such a segment is left
 * unchanged.
 */
#include <string>

#include <gtest/gtest.h>

#include "adb/client/adb_wifi.h"

namespace {

TEST(RedactPairingCode, CodeNeverSurvives) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
            {"host:pair:123456:127.0.0.1:5555", "host:pair:<code>:127.0.0.1:5555"},
            {"pair:123456:[::1]:37000", "pair:<code>:[::1]:37000"},
            {"host-serial:abc:pair:999999:10.0.0.2:4000", "host-serial:abc:pair:<code>:10.0.0.2:4000"},
            {"host:pair:123456", "host:pair:<code>"},
            {"host:connect:127.0.0.1:5555", "host:connect:127.0.0.1:5555"},
            {"host:version", "host:version"},
            {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_pairing_code(c.text), c.expected);
    }
}

}  // namespace
