// The escape scanner of a remote shell's forwarded input: what each typed
// sequence sends, and where it asks to disconnect.
#include <string>

#include <gtest/gtest.h>

#include "adb/client/shell_command.h"

namespace {

struct ScanResult {
    std::string sent;
    int disconnect_at = -1;  // index of the byte that completed "~.", or -1
};

ScanResult scan(const std::string& typed, char escape = '~') {
    ScanResult result;
    EscapeScanState state = line_start;
    for (size_t i = 0; i < typed.size(); ++i) {
        if (scan_escape_byte(&state, escape, typed[i], &result.sent)) {
            result.disconnect_at = static_cast<int>(i);
            break;
        }
    }
    return result;
}

TEST(EscapeScan, Table) {
    struct Case {
        std::string typed;
        char escape;
        std::string sent;
        int disconnect_at;
    } cases[] = {
            {"~.", '~', "", 1},
            {"ls\n~.", '~', "ls\n", 4},
            {"ls\r~.", '~', "ls\r", 4},
            {"a~.", '~', "a~.", -1},         // not at the start of a line
            {"~~", '~', "~", -1},            // typed twice: sent once
            {"~~.", '~', "~.", -1},          // ... and what follows is ordinary
            {"~x", '~', "~x", -1},           // anything else: both bytes
            {"~\n~.", '~', "~\n", 3},        // the swallowed escape goes with the line end
            {"ab\n~x~.", '~', "ab\n~x~.", -1},
            {"x\n\n~.", '~', "x\n\n", 4},
            {"^.", '^', "", 1},
            {"~.", '^', "~.", -1},
            {"", '~', "", -1},
            {"~", '~', "", -1},              // held back until the next byte decides
    };
    for (const Case& c : cases) {
        ScanResult result = scan(c.typed, c.escape);
        EXPECT_EQ(c.sent, result.sent) << c.typed;
        EXPECT_EQ(c.disconnect_at, result.disconnect_at) << c.typed;
    }
}

}  // namespace
