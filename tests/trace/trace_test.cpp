/*
 * Checks how tracing is set up from the environment. setup_trace_mask reads ADB_TRACE, splits it
 * on single spaces into tag names, ORs each known tag's bit into the global adb_trace_mask,
 * reports unknown names on standard error and lowers the minimum log severity to VERBOSE once any
 * bit is set. trace_mask_add_tag and adb_trace_enable_tag set bits without touching severity, and
 * D_TRACE writes only when both its tag and the severity allow it. adb_init_tracing,
 * porting_log_print and redact_pairing_code are checked as well. The mask, the severity and
 * ADB_TRACE are process-wide, so TraceMaskTest puts all three back after each test.
 */
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include <android-base/logging.h>
#include <gtest/gtest.h>

#include "adb_trace.h"
#include "porting_log.h"

namespace {

// One ADB_TRACE setting, together with the mask, the severity and the standard error text expected
// after setup_trace_mask.
struct TraceCase {
    const char* setting;  // ADB_TRACE, nullptr for unset
    uint32_t mask;
    bool verbose;  // whether the minimum log severity dropped to VERBOSE
    const char* error;  // text expected on standard error, "" for none
};

class TraceMaskTest : public testing::Test {
  protected:
    // The mask, the environment and the log severity outlive a test, so they are reset here to
    // keep one test's settings out of the next.
    void TearDown() override {
        unsetenv("ADB_TRACE");
        adb_trace_mask = 0;
        android::base::SetMinimumLogSeverity(android::base::INFO);
    }
};

TEST_F(TraceMaskTest, SettingTurnsOnTags) {
    // Worked cases: "adb sockets" sets bits 0 and 1, "incremental fdevent" sets bits 13 and 11,
    // and "all" or "1" sets every bit. An unknown name is reported but does not stop the known
    // ones after it. Severity drops to VERBOSE only when the mask ends up non-zero.
    const std::vector<TraceCase> cases = {
            {nullptr, 0, false, ""},
            {"", 0, false, ""},
            {"adb", 1u << 0, true, ""},
            {"adb sockets", (1u << 0) | (1u << 1), true, ""},
            {"incremental fdevent", (1u << 13) | (1u << 11), true, ""},
            {"all", ~0u, true, ""},
            {"1", ~0u, true, ""},
            // Pieces after "all" are not looked at, so the bad name is not reported.
            {"all bogus", ~0u, true, ""},
            {"bogus adb", 1u << 0, true, "Unknown trace flag: bogus"},
            // A comma is not a separator: one unknown piece, nothing set.
            {"adb,sockets", 0, false, "Unknown trace flag: adb,sockets"},
            // Two spaces leave an empty piece between them, which is unknown.
            {"adb  rwx", (1u << 0) | (1u << 4), true, "Unknown trace flag: \n"},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        // setup_trace_mask only adds bits and only lowers severity, so each case has to start from
        // a zero mask and INFO.
        adb_trace_mask = 0;
        android::base::SetMinimumLogSeverity(android::base::INFO);
        if (c.setting) {
            setenv("ADB_TRACE", c.setting, 1);
        } else {
            unsetenv("ADB_TRACE");
        }
        testing::internal::CaptureStderr();
        setup_trace_mask();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.mask, adb_trace_mask);
        EXPECT_EQ(c.verbose ? android::base::VERBOSE : android::base::INFO,
                  android::base::GetMinimumLogSeverity());
        // The expected error is matched as a substring, so other text around it is allowed; an
        // empty expectation demands that nothing at all is written.
        if (*c.error) {
            EXPECT_NE(std::string::npos, err.find(c.error)) << err;
        } else {
            EXPECT_EQ("", err);
        }
    }
}

TEST_F(TraceMaskTest, EveryNameTurnsOnExactlyItsOwnTag) {
    const std::vector<std::pair<const char*, AdbTrace>> names = {
            {"adb", ADB},         {"sockets", SOCKETS}, {"packets", PACKETS},
            {"transport", TRANSPORT}, {"rwx", RWX},     {"usb", USB},
            {"sync", SYNC},       {"sysdeps", SYSDEPS}, {"jdwp", JDWP},
            {"services", SERVICES}, {"auth", AUTH},     {"fdevent", FDEVENT},
            {"shell", SHELL},     {"incremental", INCREMENTAL},
    };
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].first);
        // The enum value equals the name's position in the table, so the bit for the name at index
        // i is 1 << i.
        EXPECT_EQ(i, static_cast<size_t>(names[i].second));  // bits 0 to 13, in this order
        adb_trace_mask = 0;
        setenv("ADB_TRACE", names[i].first, 1);
        setup_trace_mask();
        EXPECT_EQ(1u << i, adb_trace_mask);
    }
    // Names are matched exactly: another case is an unknown name.
    adb_trace_mask = 0;
    // Both pieces differ from the known names only by case, so both are unknown; standard error is
    // captured only to keep the output quiet.
    setenv("ADB_TRACE", "ADB Sockets", 1);
    testing::internal::CaptureStderr();
    setup_trace_mask();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, adb_trace_mask);
}

TEST_F(TraceMaskTest, SettingOnlyAddsBits) {
    // The bit is set before setup_trace_mask runs and is still there afterwards, so setup ORs bits
    // into the mask and does not replace it.
    trace_mask_add_tag(RWX);
    setenv("ADB_TRACE", "adb", 1);
    setup_trace_mask();
    EXPECT_EQ((1u << RWX) | (1u << ADB), adb_trace_mask);
}

TEST_F(TraceMaskTest, AddTagWrapsModulo32AndDoesNotLowerSeverity) {
    // 33 lands on bit 1, as 33 mod 32 is 1.
    trace_mask_add_tag(33);
    EXPECT_EQ(1u << 1, adb_trace_mask);
    // Unlike setup_trace_mask, enabling a tag this way leaves the minimum severity at INFO.
    adb_trace_enable_tag(RWX);
    EXPECT_TRUE(ADB_TRACING_ENABLED(RWX));
    EXPECT_EQ(android::base::INFO, android::base::GetMinimumLogSeverity());
}

TEST_F(TraceMaskTest, TraceStatementsAreWrittenOnlyWhenTagAndSeverityAllow) {
    // Counts how often message() runs, which shows whether the streamed operand is evaluated at
    // all.
    int built = 0;
    auto message = [&built] {
        ++built;
        return "traced";
    };

    testing::internal::CaptureStderr();
    D_TRACE(RWX) << message();
    EXPECT_EQ(0, built);  // tag off: the message is not even built

    trace_mask_add_tag(RWX);
    D_TRACE(RWX) << message();  // tag on, but DEBUG is below the default minimum
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // Setup both keeps the RWX bit and lowers severity to VERBOSE, so the same DEBUG-level trace
    // now reaches standard error.
    setenv("ADB_TRACE", "rwx", 1);
    setup_trace_mask();
    testing::internal::CaptureStderr();
    D_TRACE(RWX) << message();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("traced")) << err;
}

TEST(InitTracingTest, KeepsLogTagsAndLogsVersionWhenAdbTagIsOn) {
    // A preset ANDROID_LOG_TAGS is left as it is by adb_init_tracing. With the adb tag on, the
    // version banner is logged and severity ends at VERBOSE.
    setenv("ANDROID_LOG_TAGS", "*:e", 1);
    setenv("ADB_TRACE", "adb", 1);
    char name[] = "adb";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    adb_init_tracing(argv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ("*:e", getenv("ANDROID_LOG_TAGS"));
    EXPECT_NE(std::string::npos, err.find("Android Debug Bridge version 1.0.41")) << err;
    EXPECT_EQ(android::base::VERBOSE, android::base::GetMinimumLogSeverity());
}

TEST(PortingLogPrintTest, PrintsFormattedTextWithoutNewline) {
    testing::internal::CaptureStdout();
    // The priority and tag do not appear in the output. The result is the character count of the
    // formatted text: "entry a.txt is 42 bytes" has 23 characters.
    int n = porting_log_print(6, "zip", "entry %s is %d bytes", "a.txt", 42);
    // stdout is buffered, so it is flushed before the capture ends.
    fflush(stdout);
    EXPECT_EQ("entry a.txt is 42 bytes", testing::internal::GetCapturedStdout());
    EXPECT_EQ(23, n);
}

}  // namespace

namespace {

TEST(RedactPairingCodeTest, LeavesTheCodeOutOfLogText) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The field after "pair:" is replaced by "<code>", up to the next ':' or the end, whether the
    // service starts the text, follows "host:", or follows a hex length prefix; text with no
    // "pair:" service is returned unchanged.
    const Case cases[] = {
            {"pair:123456:192.168.1.5:37000", "pair:<code>:192.168.1.5:37000"},
            {"host:pair:123456:192.168.1.5:37000", "host:pair:<code>:192.168.1.5:37000"},
            {"001fhost:pair:9:[::1]:5", "001fhost:pair:<code>:[::1]:5"},
            {"host:pair:123456", "host:pair:<code>"},
            {"host:version", "host:version"},
            {"shell:echo pair", "shell:echo pair"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, redact_pairing_code(c.text)) << c.text;
    }
}

}  // namespace
