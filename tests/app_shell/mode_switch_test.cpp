// Which mode the app starts in, and what switch URLs ask for.
#include <gtest/gtest.h>

#include "ModeSwitch.h"

namespace {

foundation::URL url(const char* text) {
    std::optional<foundation::URL> parsed = foundation::URL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*foundation::URL::parse("vistle2://none"));
}

// Each row pairs what the settings may hold with the expected root mode. The rows cover nothing,
// an empty string, other strings and a bool. Only the exact lowercase "adb" gives ADB; every other
// row, "ADB" and true included, falls back to VNC.
TEST(ModeSwitch, TheStoredModeChoosesTheRootAndNothingElseLeavesTheAppBlank) {
    struct Case {
        std::optional<SettingsValue> stored;
        AppMode mode;
    } cases[] = {
        {std::nullopt, AppMode::VNC},
        {SettingsValue(std::string()), AppMode::VNC},
        {SettingsValue(std::string("vnc")), AppMode::VNC},
        {SettingsValue(std::string("adb")), AppMode::ADB},
        // What older switches could store: a host, any item's text.
        {SettingsValue(std::string("switch")), AppMode::VNC},
        {SettingsValue(std::string("ADB")), AppMode::VNC},
        {SettingsValue(true), AppMode::VNC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rootModeFor(c.stored), c.mode);
    }
}

// Each row gives the URL, whether isModeSwitchURL accepts it, and the name requestedMode returns.
// With "switch?mode=vnc&mode=adb" the last mode item wins and gives "adb". Plain "switch" gives
// its host. "switch?mode", whose item has no value, gives "". Other hosts are not switch URLs and
// just return the host.
TEST(ModeSwitch, SwitchURLsNameTheirModeByTheLastModeItemElseTheHost) {
    struct Case {
        const char* url;
        bool switches;
        const char* mode;
    } cases[] = {
        {"vistle2://adb", true, "adb"},
        {"vistle2://vnc", true, "vnc"},
        {"vistle2://switch?mode=adb", true, "adb"},
        {"vistle2://switch?mode=vnc&mode=adb", true, "adb"},
        {"vistle2://switch?mode=adb&mode=vnc", true, "vnc"},
        {"vistle2://switch", true, "switch"},
        {"vistle2://switch?mode", true, ""},
        {"vistle2://switch?mode=tv", true, "tv"},
        {"vistle2://vnc?mode=adb", true, "adb"},
        {"vistle2://192.168.1.20:5555?max-size=1024", false, "192.168.1.20"},
        {"vistle2://adb.example.org", false, "adb.example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        foundation::URL parsed = url(c.url);
        EXPECT_EQ(isModeSwitchURL(parsed), c.switches);
        EXPECT_EQ(requestedMode(parsed), c.mode);
    }
    // requestedMode hands back names such as "tv" or "switch" as they stand. isKnownMode matches
    // only the two exact lowercase names, so upper case and a trailing space both fail.
    EXPECT_TRUE(isKnownMode("adb"));
    EXPECT_TRUE(isKnownMode("vnc"));
    for (const char* other : {"", "switch", "tv", "ADB", "vnc "}) EXPECT_FALSE(isKnownMode(other)) << other;
}

}  // namespace
