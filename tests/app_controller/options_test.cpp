// The option list that becomes a run's argument vector, and the reading of
// "vistle2" connect URLs into it.
#include <algorithm>

#include <gtest/gtest.h>

#include "Foundation/Log.h"
#include "Foundation/URL.h"
#include "VistleClient.h"
#include "stderr_capture.h"

namespace {

// Ten entries, which the count in AllSixteenOptionsGiveTwentyEntries relies on. "--fullscreen"
// must stay last, because the Pad expectation is built by dropping only the final element.
const ClientOptionList kPhoneDefaults = {
        "--verbosity=debug", "--shortcut-mod=lctrl+rctrl", "--display-buffer=33", "--video-bit-rate=4M",
        "--audio-bit-rate=128K", "--audio-buffer=60", "--no-audio", "--max-fps=60", "--print-fps", "--fullscreen",
};

// Takes the list by value, so kPhoneDefaults and other shared lists stay unchanged. It appends the
// new entries at the end in the given order, which is where setVistleOption is expected to put a
// new or replaced option.
ClientOptionList with(ClientOptionList list, std::initializer_list<const char*> more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// Erase-remove drops every entry equal to the whole string, and does nothing when there is none.
// "--max-fps=60" therefore never removes "--max-fps=30".
ClientOptionList without(ClientOptionList list, const std::string& entry) {
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    return list;
}

}  // namespace

TEST(ClientOptions, DefaultsOnPhoneAndPad) {
    // The capture starts here, so the Phone call below must log no fullscreen message at all.
    StderrCapture log;
    EXPECT_EQ(VistleClient::defaultVistleOptions(InterfaceIdiom::Phone), kPhoneDefaults);
    EXPECT_FALSE(log.contains("Disabling fullscreen mode on iPadOS"));

    ClientOptionList pad = VistleClient::defaultVistleOptions(InterfaceIdiom::Pad);
    // Pad defaults are the Phone list minus its last element, "--fullscreen". The count below
    // proves that only the Pad call logged the message, and only once.
    EXPECT_EQ(pad, ClientOptionList(kPhoneDefaults.begin(), kPhoneDefaults.end() - 1));
    EXPECT_EQ(log.count("Disabling fullscreen mode on iPadOS"), 1u);
}

TEST(ClientOptions, AvailableOptionsAreTheSixteenNamesInOrder) {
    const std::vector<std::string> expected = {
            "max-size", "video-encoder", "video-bit-rate", "audio-bit-rate", "audio-buffer", "audio-codec",
            "no-audio", "disable-screensaver", "display-buffer", "force-adb-forward", "max-fps",
            "power-off-on-close", "turn-screen-off", "show-touches", "stay-awake", "display-id",
    };
    // Vectors compare element by element, so this pins the order as well as the names. The URL
    // test further down builds its query from this order.
    EXPECT_EQ(VistleClient::availableOptions(), expected);
}

TEST(ClientOptions, SetOptionTable) {
    struct Case {
        const char* why;
        ClientOptionList list;
        const char* name;
        const char* value;
        ClientOptionList expected;
        const char* logLine;  // expected log line, or null for none
    };
    // The value "max-size.enc" contains the text "max-size", so setting max-size must match option
    // names, not substrings of other entries.
    const ClientOptionList encoderList = with(kPhoneDefaults, {"--video-encoder=max-size.enc"});
    // Replacing an option removes its old entry and appends the new one at the end. For example,
    // max-fps 30 on the ten defaults drops "--max-fps=60" and ends with "--max-fps=30", still ten
    // entries. A refused call returns the list unchanged and logs the name, plus "=value" when the
    // value is what was refused.
    const Case cases[] = {
            {"max-fps 30 replaces the default and goes last", kPhoneDefaults, "max-fps", "30",
             with(without(kPhoneDefaults, "--max-fps=60"), {"--max-fps=30"}), nullptr},
            {"an empty value gives a switch without '='", kPhoneDefaults, "turn-screen-off", "",
             with(kPhoneDefaults, {"--turn-screen-off"}), nullptr},
            {"setting a switch again keeps one entry", with(kPhoneDefaults, {"--stay-awake"}), "stay-awake", "",
             with(kPhoneDefaults, {"--stay-awake"}), nullptr},
            {"enable-audio removes --no-audio", kPhoneDefaults, "enable-audio", "",
             without(kPhoneDefaults, "--no-audio"), nullptr},
            {"enable-audio without --no-audio is refused", without(kPhoneDefaults, "--no-audio"), "enable-audio", "",
             without(kPhoneDefaults, "--no-audio"), "-> Not supported: enable-audio"},
            {"an unknown name is refused", kPhoneDefaults, "bogus", "1", kPhoneDefaults, "-> Not supported: bogus"},
            {"show-nav-buttons is no client option", kPhoneDefaults, "show-nav-buttons", "1", kPhoneDefaults,
             "-> Not supported: show-nav-buttons"},
            {"power-saving is no client option", kPhoneDefaults, "power-saving", "", kPhoneDefaults,
             "-> Not supported: power-saving"},
            {"another option's value that holds the name stays", encoderList, "max-size", "1024",
             with(encoderList, {"--max-size=1024"}), nullptr},
            {"a value with shell syntax is refused", kPhoneDefaults, "video-encoder", "x;reboot", kPhoneDefaults,
             "-> Not supported: video-encoder=x;reboot"},
            {"a value with a space is refused", kPhoneDefaults, "video-encoder", "a b", kPhoneDefaults,
             "-> Not supported: video-encoder=a b"},
            {"a value with a quote is refused", kPhoneDefaults, "audio-codec", "'opus'", kPhoneDefaults,
             "-> Not supported: audio-codec='opus'"},
            {"an encoder name with dots, dashes and underscores passes", kPhoneDefaults, "video-encoder",
             "OMX.qcom.video_encoder-avc", with(kPhoneDefaults, {"--video-encoder=OMX.qcom.video_encoder-avc"}),
             nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh capture per case keeps one case's log lines out of the next case's counts.
        StderrCapture log;
        // A copy taken before the call, to show that setVistleOption returns a new list rather
        // than editing its argument.
        const ClientOptionList before = c.list;
        EXPECT_EQ(VistleClient::setVistleOption(c.list, c.name, c.value), c.expected);
        EXPECT_EQ(c.list, before) << "the given list never changes";
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1u) << log.text();
        } else {
            // Cases without an expected line allow no "Not supported" text at all, not just the
            // absence of one particular line.
            EXPECT_FALSE(log.contains("Not supported")) << log.text();
        }
    }
}

// The first call removes "--no-audio". The second finds nothing to remove, so it refuses, logs
// once, and returns its input unchanged.
TEST(ClientOptions, EnableAudioTwiceRemovesThenRefuses) {
    StderrCapture log;
    ClientOptionList once = VistleClient::setVistleOption(kPhoneDefaults, "enable-audio", "");
    ClientOptionList twice = VistleClient::setVistleOption(once, "enable-audio", "");
    EXPECT_EQ(once, without(kPhoneDefaults, "--no-audio"));
    EXPECT_EQ(twice, once);
    EXPECT_EQ(log.count("-> Not supported: enable-audio"), 1u);
}

TEST(ClientOptions, BoolValueReading) {
    // The table pins down the reading. "01", "-1", "9x" and "  t" are true. "00", "+0", "", "x1"
    // and "on" are false, and yes/true are read in either case.
    const std::pair<const char*, bool> cases[] = {
            {"1", true},     {"0", false},   {"true", true}, {"True", true}, {"YES", true}, {"yes", true},
            {"no", false},   {"false", false}, {"", false},  {"01", true},   {"00", false}, {"  t", true},
            {"-1", true},    {"+0", false},  {"9x", true},   {"x1", false},  {"on", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(readBoolValue(text), expected) << '"' << text << '"';
    }
}

TEST(ClientOptions, ArgumentWordsStartWithTheProgramName) {
    ClientOptionList options = {"--max-size=1024", "--no-audio"};
    // The program name comes first, so the word count is always one more than the option count.
    EXPECT_EQ(VistleClient::argumentWords(options),
              (std::vector<std::string>{"vistle", "--max-size=1024", "--no-audio"}));
}

namespace {

SchemeConnectRequest readScheme(const std::string& text) {
    std::optional<foundation::URL> url = foundation::URL::parse(text);
    EXPECT_TRUE(url) << text;
    std::optional<SchemeConnectRequest> request = VistleClient::connectRequestFromScheme(*url);
    EXPECT_TRUE(request) << text;
    // When the conversion yields nothing, the failed EXPECT above is recorded and a default
    // request is returned, so the caller's comparisons fail rather than stop the test.
    return request.value_or(SchemeConnectRequest{});
}

}  // namespace

TEST(ClientScheme, HostWithoutPortAndMixedItems) {
    StderrCapture log;
    SchemeConnectRequest request =
            readScheme("vistle2://192.168.1.20?max-size=1024&turn-screen-off=true&show-nav-buttons=1");
    EXPECT_EQ(request.host, "192.168.1.20");
    // A URL without a port gets "5555".
    EXPECT_EQ(request.port, "5555");
    // "turn-screen-off=true" becomes the bare switch "--turn-screen-off". show-nav-buttons is not
    // added to the list.
    EXPECT_EQ(request.options, with(kPhoneDefaults, {"--max-size=1024", "--turn-screen-off"}));
    // show-nav-buttons is read into its own field even though it is also logged as not supported.
    EXPECT_EQ(request.showNavButtons, true);
    EXPECT_EQ(request.powerSaving, std::nullopt);
    EXPECT_EQ(log.count("-> Not supported: show-nav-buttons"), 1u);
}

// A URL's values are logged, but can never start a log line of their own.
TEST(ClientScheme, URLValuesCannotForgeLogLines) {
    StderrCapture log;
    std::optional<foundation::URL> url =
            foundation::URL::parse("vistle2://h?video-encoder=x%0Areboot&max-fps%0Dreboot=1&show-touches=%1B%5B2J");
    ASSERT_TRUE(url);
    VistleClient::connectRequestFromScheme(*url);
    std::string text = log.text();
    // The carriage return appears in the log as the two characters backslash and r, not as a raw
    // byte.
    EXPECT_EQ(log.count("-> Not supported: max-fps\\rreboot"), 1u) << text;
    // Splits the captured text on '\n'. Each line may hold "reboot" at most once (find and rfind
    // agree, both npos when absent), must carry a "] " stamp, and must contain no escape byte.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find("reboot"), line.rfind("reboot")) << line;
        EXPECT_NE(line.find("] "), std::string::npos) << "every line is a stamped log line: " << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        // Moves past the newline, or ends the loop when no newline is left.
        start = end == std::string::npos ? text.size() : end + 1;
    }
}

TEST(ClientScheme, ItemsTable) {
    struct Case {
        const char* url;
        const char* host;
        const char* port;
        ClientOptionList options;
        std::optional<bool> showNavButtons;
        std::optional<bool> powerSaving;
        const char* logLine;
    };
    // Square brackets around an IPv6 host are stripped. "show-nav-buttons=0" reads as false. A
    // name with no value becomes a switch. Percent-encoded shell characters are decoded before
    // they are refused. For a repeated name the last value wins, as a single entry. For the
    // unknown name "record" only the name is logged.
    const Case cases[] = {
            {"vistle2://127.0.0.1:40001?max-size=1024&turn-screen-off=true", "127.0.0.1", "40001",
             with(kPhoneDefaults, {"--max-size=1024", "--turn-screen-off"}), std::nullopt, std::nullopt, nullptr},
            {"vistle2://[fe80::1]", "fe80::1", "5555", kPhoneDefaults, std::nullopt, std::nullopt, nullptr},
            {"vistle2://host?power-saving=true&show-nav-buttons=0", "host", "5555", kPhoneDefaults, false, true,
             "-> Not supported: power-saving"},
            {"vistle2://host?enable-audio=true", "host", "5555", without(kPhoneDefaults, "--no-audio"),
             std::nullopt, std::nullopt, nullptr},
            {"vistle2://host?stay-awake", "host", "5555", with(kPhoneDefaults, {"--stay-awake"}), std::nullopt,
             std::nullopt, nullptr},
            {"vistle2://host?video-encoder=x%3Breboot", "host", "5555", kPhoneDefaults, std::nullopt, std::nullopt,
             "-> Not supported: video-encoder=x;reboot"},
            {"vistle2://host?video-encoder=%24(reboot)", "host", "5555", kPhoneDefaults, std::nullopt,
             std::nullopt, "-> Not supported: video-encoder=$(reboot)"},
            {"vistle2://host?max-fps=30&max-fps=24", "host", "5555",
             with(without(kPhoneDefaults, "--max-fps=60"), {"--max-fps=24"}), std::nullopt, std::nullopt, nullptr},
            {"vistle2://host?record=%2Ftmp%2Fx.mp4", "host", "5555", kPhoneDefaults, std::nullopt, std::nullopt,
             "-> Not supported: record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        StderrCapture log;
        SchemeConnectRequest request = readScheme(c.url);
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.options, c.options);
        EXPECT_EQ(request.showNavButtons, c.showNavButtons);
        EXPECT_EQ(request.powerSaving, c.powerSaving);
        // Only presence is checked here, not an exact count.
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        }
    }
}

TEST(ClientScheme, AllSixteenOptionsGiveTwentyEntries) {
    std::string url = "vistle2://10.0.0.5:5555?";
    for (const std::string& name : VistleClient::availableOptions()) {
        // Every name gets the value "1", including switches such as no-audio.
        url += name + "=1&";
    }
    // Drops the trailing '&' left by the loop.
    url.pop_back();
    SchemeConnectRequest request = readScheme(url);
    // The defaults' max-fps, display-buffer, video-bit-rate, audio-bit-rate,
    // audio-buffer and no-audio are replaced: 10 - 6 + 16.
    EXPECT_EQ(request.options.size(), 20u);
    // Twenty options plus the program name.
    EXPECT_EQ(VistleClient::argumentWords(request.options).size(), 21u);
}

TEST(ClientScheme, NoHostIsRefused) {
    StderrCapture log;
    // The text parses as a URL but has no host. The conversion must return nothing and log an
    // error.
    std::optional<foundation::URL> url = foundation::URL::parse("vistle2:?max-size=1024");
    ASSERT_TRUE(url);
    EXPECT_FALSE(VistleClient::connectRequestFromScheme(*url));
    EXPECT_TRUE(log.contains("[ERROR] No adb host found in scheme"));
}

TEST(ClientOptions, PowerSavingPutsThirtyFramesPerSecondLast) {
    StderrCapture log;
    // A single shared client, so the power-saving setting outlives this test unless it is reset,
    // as the last setter call does.
    VistleClient& client = VistleClient::sharedClient();
    const ClientOptionList requested = with(kPhoneDefaults, {"--max-size=1024", "--serial=10.0.0.5:5555"});
    // With power saving off, the list passes through unchanged, including "--serial=...", which is
    // not one of the sixteen available names.
    EXPECT_EQ(client.optionsForRun(requested), requested);
    client.setEnablePowerSavingMode(true);
    // Power saving gives the same result as setting max-fps to 30: the default entry is removed
    // and "--max-fps=30" is appended last.
    EXPECT_EQ(client.optionsForRun(requested),
              with(without(requested, "--max-fps=60"), {"--max-fps=30"}));
    client.setEnablePowerSavingMode(false);
    // Counted over both runs and both setter calls, the message appears exactly once.
    EXPECT_EQ(log.count("Power saving mode enabled, --max-fps set to 30hz"), 1u);
}
