// The simulated mirroring server's own parsers: control messages against
// golden bytes, and the server command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/control_parser.h"
#include "devsim/mirror_command.h"

namespace {

using devsim::ControlMessage;
using devsim::ControlParse;
using devsim::MirrorCommand;

// Each int becomes one char by truncation, so only values from 0 to 255 keep their meaning.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
}

struct GoldenCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(MirrorControlParser, ReadsEveryTypeFromGoldenBytes) {
    const std::string abc_clipboard =
            Bytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}) + "abc";
    // In the "set clipboard paste seq" case, the 8-byte sequence ending in 1, 2 reads as 258 = 1 ×
    // 256 + 2. The next byte, 1, sets paste, and the 4 length bytes give 1 for "x"; abc_clipboard
    // follows the same layout.
    const GoldenCase cases[] = {
            {"key", Bytes({0, 0, 0, 0, 0, 0x7b, 0, 0, 0, 0, 0, 0, 0x30, 0}),
             "key action=down code=123 repeat=0 meta=0x3000"},
            {"key up repeat", Bytes({0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0}),
             "key action=up code=3 repeat=2 meta=0x0"},
            {"text", Bytes({1, 0, 0, 0, 2}) + "hi", "text \"hi\""},
            {"touch mouse full pressure",
             Bytes({2, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 10, 0, 0, 0,
                    20, 0x04, 0x38, 0x09, 0x60, 0xff, 0xff, 0, 0, 0, 1, 0, 0, 0, 1}),
             "touch action=down pointer=mouse x=10 y=20 screen=1080x2400 pressure=0xffff "
             "action_button=0x1 buttons=0x1"},
            {"touch finger id half pressure",
             Bytes({2, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0xff, 0xff, 0xff, 0xfb, 0, 0, 0, 0, 0, 8, 0, 8,
                    0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}),
             "touch action=move pointer=7 x=-5 y=0 screen=8x8 pressure=0x8000 action_button=0x0 "
             "buttons=0x0"},
            {"touch virtual finger",
             Bytes({2, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfc, 0, 0, 0, 1, 0, 0, 0, 2,
                    0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
             "touch action=up pointer=virtual-finger x=1 y=2 screen=4x4 pressure=0x0 "
             "action_button=0x0 buttons=0x0"},
            {"scroll", Bytes({3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 100, 0, 200, 0x7f, 0xff, 0x80, 0x00, 0,
                              0, 0, 0}),
             "scroll x=5 y=6 screen=100x200 hscroll=32767 vscroll=-32768 buttons=0x0"},
            {"back or screen on", Bytes({4, 1}), "back-or-screen-on action=up"},
            {"expand notifications", Bytes({5}), "expand-notification-panel"},
            {"expand settings", Bytes({6}), "expand-settings-panel"},
            {"collapse", Bytes({7}), "collapse-panels"},
            {"get clipboard cut", Bytes({8, 2}), "get-clipboard copy_key=cut"},
            {"set clipboard", abc_clipboard, "set-clipboard sequence=0 paste=false text=\"abc\""},
            {"set clipboard paste seq",
             Bytes({9, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0, 1}) + "x",
             "set-clipboard sequence=258 paste=true text=\"x\""},
            {"power mode", Bytes({10, 2}), "set-screen-power-mode mode=normal"},
            {"rotate", Bytes({11}), "rotate-device"},
            {"uhid create", Bytes({12, 0, 1, 0, 2, 0xaa, 0xbb}), "uhid-create id=1 size=2"},
            {"uhid input", Bytes({13, 0, 1, 0, 3, 1, 2, 0xff}), "uhid-input id=1 data=0102ff"},
            {"hard keyboard settings", Bytes({14}), "open-hard-keyboard-settings"},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControlMessage message;
        size_t used = 0;
        std::string error;
        // With a following message's byte, to check the parser stops at the end of its own.
        std::string input = c.bytes + Bytes({5});
        // Each case is parsed with one extra byte after it, so a parser that ran past its own
        // message would show up in used.
        ASSERT_EQ(devsim::ParseControlMessage(input, &message, &used, &error),
                  ControlParse::kComplete)
                << error;
        // used must equal the message's own length, not the input's: the extra byte 5 is a whole
        // one-byte message by itself.
        EXPECT_EQ(used, c.bytes.size());
        EXPECT_EQ(message.text, c.text);
        // Every shorter prefix needs more bytes.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
            // The cuts start at 0, so even empty input must give kIncomplete, never kMalformed.
            ASSERT_EQ(devsim::ParseControlMessage(c.bytes.substr(0, cut), &message, &used, &error),
                      ControlParse::kIncomplete)
                    << "cut at " << cut;
        }
    }
    ControlMessage message;
    size_t used = 0;
    std::string error;
    ASSERT_EQ(devsim::ParseControlMessage(abc_clipboard, &message, &used, &error),
              ControlParse::kComplete);
    EXPECT_EQ(abc_clipboard.size(), 17u);
    // One message is parsed on its own to check the typed fields that the text form only
    // summarises.
    EXPECT_EQ(message.type, 9);
    EXPECT_EQ(message.clipboard, "abc");
    EXPECT_FALSE(message.paste);
}

// Each case must give kMalformed with a message, even where the bytes stop short of a whole
// message. "text of 301 bytes" has only its length 0x012d = 301 and no body, and "huge clipboard"
// has only its header, so the range checks run before the parser waits for more.
TEST(MirrorControlParser, RefusesValuesOutsideTheirRange) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
            {"unknown type", Bytes({15})},
            {"key action", Bytes({0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
            {"text of 301 bytes", Bytes({1, 0, 0, 0x01, 0x2d})},
            {"touch action 13", Bytes({2, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
            {"copy key", Bytes({8, 3})},
            {"paste flag", Bytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0})},
            {"huge clipboard", Bytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xfc})},
            {"power mode", Bytes({10, 5})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlMessage message;
        size_t used = 0;
        std::string error;
        EXPECT_EQ(devsim::ParseControlMessage(c.bytes, &message, &used, &error),
                  ControlParse::kMalformed);
        EXPECT_FALSE(error.empty());
    }
}

// Builds the server command line: the class path assignment, the launcher, its directory, the main
// class and version 2.4, followed by the given key=value words.
std::vector<std::string> ServerWords(std::vector<std::string> extra) {
    std::vector<std::string> words = {"CLASSPATH=/data/local/tmp/vistle-server.jar", "app_process",
                                      "/", "com.quillomark.vistle.Server", "2.4"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

TEST(MirrorCommandParser, ReadsTheKeyValueWords) {
    MirrorCommand command;
    std::string error;
    ASSERT_TRUE(devsim::ParseMirrorCommand(
            ServerWords({"scid=0badcafe", "log_level=debug", "video_bit_rate=4000000", "audio=false",
                         "audio_bit_rate=128000", "max_size=1024", "max_fps=60",
                         "tunnel_forward=true", "control=false", "audio_codec=raw",
                         "video_encoder=OMX.x,y:z=1/2+3-4", "list_displays=true"}),
            &command, &error))
            << error;
    // class_path is the CLASSPATH value without its "CLASSPATH=" prefix.
    EXPECT_EQ(command.class_path, "/data/local/tmp/vistle-server.jar");
    EXPECT_EQ(command.scid, 0x0badcafeu);
    // The socket name carries the scid as 8 hex digits and keeps the leading zero.
    EXPECT_EQ(command.SocketSpec(), "localabstract:vistle_0badcafe");
    EXPECT_EQ(command.log_level, "debug");
    EXPECT_EQ(command.video_bit_rate, 4000000u);
    EXPECT_FALSE(command.audio);
    EXPECT_TRUE(command.video);
    EXPECT_FALSE(command.control);
    EXPECT_TRUE(command.tunnel_forward);
    EXPECT_EQ(command.max_size, 1024u);
    EXPECT_EQ(command.max_fps, 60u);
    EXPECT_EQ(command.audio_codec, "raw");
    EXPECT_TRUE(command.listing());
    // Value returns the text after the '=' as it stands, with its commas, colons and slashes.
    EXPECT_EQ(command.Value("video_encoder"), "OMX.x,y:z=1/2+3-4");
    // words holds only the 12 key=value words, not the five leading ones.
    EXPECT_EQ(command.words.size(), 12u);

    // The same command object is parsed again, and every field the second line leaves out must
    // return to its default. So the parse resets what the first one set, for example
    // tunnel_forward going back from true to false.
    ASSERT_TRUE(devsim::ParseMirrorCommand(ServerWords({"scid=00000001", "log_level=info"}),
                                           &command, &error));
    EXPECT_TRUE(command.video && command.audio && command.control);
    EXPECT_FALSE(command.tunnel_forward);
    EXPECT_EQ(command.video_codec, "h264");
    EXPECT_EQ(command.audio_codec, "opus");
    EXPECT_FALSE(command.listing());
}

TEST(MirrorCommandParser, RefusesWhatTheServerWouldNotRun) {
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
            {{"CLASSPATH=/x.jar", "app_process", "/", "com.other.Main", "2.4"}, "Could not find class"},
            {{"CLASSPATH=/x.jar", "app_process", "/", "com.quillomark.vistle.Server", "2.3"},
             "does not match the client (2.3)"},
            {ServerWords({"scid=80000000"}), "Invalid value for scid"},
            {ServerWords({"scid=xyz"}), "Invalid value for scid"},
            {ServerWords({"video=maybe"}), "Invalid value for video"},
            {ServerWords({"max_size=-1"}), "Invalid value for max_size"},
            {ServerWords({"video_codec=vp9"}), "Invalid value for video_codec"},
            {ServerWords({"reboot"}), "Invalid key=value pair"},
            {ServerWords({"frobnicate=1"}), "Unknown server option: frobnicate"},
    };
    // Each error is matched as a substring, so the full message may carry more text around it.
    for (const auto& c : cases) {
        MirrorCommand command;
        std::string error;
        EXPECT_FALSE(devsim::ParseMirrorCommand(c.words, &command, &error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Two words are not enough to be recognised as the server command line; the five leading words
    // are, even with no key=value words after them.
    EXPECT_FALSE(devsim::IsServerCommandLine({"app_process", "/"}));
    EXPECT_TRUE(devsim::IsServerCommandLine(ServerWords({})));
}

}  // namespace
