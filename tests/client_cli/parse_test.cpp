// Parsing the mirroring client's argument vector: the app's option list,
// repeated parses, value edge cases and the conflicts found after parsing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cli_table.h"
#include "getopt_adapter.h"
#include "log_capture.h"
#include "parse_support.h"

namespace {

// The options the app passes by default (on an iPhone, so with fullscreen).
const std::vector<std::string> kAppDefaults = {
    "--verbosity=debug", "--shortcut-mod=lctrl+rctrl", "--display-buffer=33",
    "--video-bit-rate=4M", "--audio-bit-rate=128K",    "--audio-buffer=60",
    "--no-audio",          "--max-fps=60",             "--print-fps",
    "--fullscreen",
};

// Parses the app's default list, checks each field it sets, then checks a few defaults it leaves
// alone. Worked values: --display-buffer=33 is stored as 33000 and --audio-buffer=60 as 60000,
// both times 1000. --video-bit-rate=4M becomes 4000000 and --audio-bit-rate=128K becomes 128000,
// since M and K multiply by a million and a thousand.
TEST(ClientParse, AppDefaultListGivesTheExpectedRecord) {
    ParseResult r = Parse(kAppDefaults);
    ASSERT_TRUE(r.ok);
    const vl_options& o = r.args.opts;
    EXPECT_EQ(o.log_level, VL_LOG_LEVEL_DEBUG);
    // The single alternative lctrl+rctrl replaces both default alternatives, so the count drops
    // from two to one, and the pair is stored as one combined value.
    ASSERT_EQ(o.shortcut_mods.count, 1u);
    EXPECT_EQ(o.shortcut_mods.data[0], 3u);
    EXPECT_EQ(o.display_buffer, 33000);
    EXPECT_EQ(o.video_bit_rate, 4000000u);
    EXPECT_EQ(o.audio_bit_rate, 128000u);
    EXPECT_EQ(o.audio_buffer, 60000);
    EXPECT_FALSE(o.audio);
    EXPECT_FALSE(o.audio_playback);
    EXPECT_FALSE(o.require_audio);
    EXPECT_EQ(o.max_fps, 60);
    EXPECT_TRUE(o.start_fps_counter);
    EXPECT_TRUE(o.fullscreen);
    // Neither --keyboard nor --mouse is in the list, so these check the values the parse leaves
    // for unset input modes.
    EXPECT_EQ(o.keyboard_input_mode, VL_KEYBOARD_INPUT_MODE_SDK);
    EXPECT_EQ(o.mouse_input_mode, VL_MOUSE_INPUT_MODE_SDK);
    // Untouched defaults that the run relies on.
    EXPECT_TRUE(o.video);
    EXPECT_TRUE(o.video_playback);
    EXPECT_TRUE(o.control);
    EXPECT_TRUE(o.power_on);
    // This default range, 27183..27199, is what -p and --port replace in the edge cases below.
    EXPECT_EQ(o.port_range.first, 27183);
    EXPECT_EQ(o.port_range.last, 27199);
    EXPECT_EQ(o.audio_output_buffer, 5000);
    // -32768 is also what --window-x=auto yields. It is one below the lowest explicit position
    // accepted, -32767.
    EXPECT_EQ(o.window_x, -32768);
    EXPECT_EQ(o.lock_video_orientation, VL_LOCK_VIDEO_ORIENTATION_UNLOCKED);
    EXPECT_FALSE(r.args.help);
    EXPECT_FALSE(r.args.version);
    // pause_on_exit lives in the outer record, and none of the app's words touch it.
    EXPECT_EQ(r.args.pause_on_exit, VL_PAUSE_ON_EXIT_FALSE);
}

// Checks fields whose defaults are not zero, which a zero-filled record would get wrong. The audio
// buffer's -1 stays when audio ends up disabled. Otherwise the codec replaces it, per the edge
// cases: 50000 for opus and 120000 for flac.
TEST(ClientParse, DefaultRecordKeepsItsNonZeroDefaults) {
    vl_cli_args args = vl_cli_args_default();
    EXPECT_EQ(args.pause_on_exit, VL_PAUSE_ON_EXIT_FALSE);
    // The FALSE enumerator is itself non-zero, so a zero-filled pause_on_exit would not match it.
    EXPECT_NE(VL_PAUSE_ON_EXIT_FALSE, 0);
    EXPECT_EQ(args.opts.audio_buffer, -1);
    // The default holds two alternatives, each a single modifier.
    ASSERT_EQ(args.opts.shortcut_mods.count, 2u);
    EXPECT_EQ(args.opts.shortcut_mods.data[0], 4u);
    EXPECT_EQ(args.opts.shortcut_mods.data[1], 16u);
    EXPECT_EQ(args.opts.audio_codec, VL_CODEC_OPUS);
}

// getopt keeps its scan position in process-wide state, so a parse that fails mid-scan must not
// leak into the next one. Each failing vector is followed by a fresh parse of the app list. Its
// description must match the first parse exactly.
TEST(ClientParse, ParsingAgainAfterAFailureGivesTheSameRecord) {
    // The capture swallows the errors the failing vectors log, since the capture does not forward
    // them.
    LogCapture log;
    ParseResult first = Parse(kAppDefaults);
    ASSERT_TRUE(first.ok);
    // Compares description text rather than single fields, so any field that drifts shows up by
    // name in the failure message.
    const std::string expected = Describe(first.args);

    // Failures that leave getopt in the middle of a scan: an unknown letter
    // inside a group of short options, a value refused by its parser, an
    // argument missing at the end.
    const std::vector<std::vector<std::string>> failing = {
        {"-fX", "--print-fps"},
        {"-ftS", "--max-fps=65536", "--print-fps"},
        {"--print-fps", "-m"},
        {"--unknown-option", "--no-audio"},
    };
    // The failures work as follows. -fX hits an unknown letter after a valid one in the same
    // group. -ftS passes three valid letters, then --max-fps=65536 is refused by its range check.
    // A trailing -m lacks its required value. An unknown long option stops the scan before
    // --no-audio.
    for (const auto& words : failing) {
        ParseResult failed = Parse(words);
        EXPECT_FALSE(failed.ok) << words[0];

        // Reparsing right after each failure is what exposes leftover scan state, such as a
        // half-read short-option group.
        ParseResult again = Parse(kAppDefaults);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(Describe(again.args), expected) << "after " << words[0];
    }
    // A final back-to-back pair of successful parses must agree as well.
    ParseResult twice = Parse(kAppDefaults);
    ASSERT_TRUE(twice.ok);
    EXPECT_EQ(Describe(twice.args), expected);
}

// One accepted vector, a getter for the field under test, and the number it must hold, with bools
// and enums compared as numbers. The last member is a line that must appear verbatim in the log.
struct ValueCase {
    std::vector<std::string> words;
    std::function<long long(const vl_options&)> field;
    long long expected;
    const char* log_line;  // expected among the log lines, or null
};

TEST(ClientParse, ValueEdgeCases) {
    // Orientation words map onto numbers. A bare --lock-video-orientation gives -2 and unlocked
    // gives -1. 90 gives 3 and 270 gives 1, the same values the deprecated numeric forms 3 and 1
    // keep, with a warning. Several cases check steps after the scan rather than the option
    // itself. A camera source selects the microphone (2) and turns control off.
    // --no-video-playback alone disables video, and flac raises the audio buffer to 120000.
    const std::vector<ValueCase> cases = {
        {{"--port=27199:27183"}, [](const vl_options& o) { return o.port_range.first; }, 27183,
         nullptr},
        {{"--port=27199:27183"}, [](const vl_options& o) { return o.port_range.last; }, 27199,
         nullptr},
        {{"-p", "27200"}, [](const vl_options& o) { return o.port_range.first; }, 27200, nullptr},
        {{"-p", "27200"}, [](const vl_options& o) { return o.port_range.last; }, 27200, nullptr},
        {{"--lock-video-orientation"},
         [](const vl_options& o) { return o.lock_video_orientation; }, -2, nullptr},
        {{"--lock-video-orientation=90"},
         [](const vl_options& o) { return o.lock_video_orientation; }, 3, nullptr},
        {{"--lock-video-orientation=270"},
         [](const vl_options& o) { return o.lock_video_orientation; }, 1, nullptr},
        {{"--lock-video-orientation=unlocked"},
         [](const vl_options& o) { return o.lock_video_orientation; }, -1, nullptr},
        {{"--lock-video-orientation=1"},
         [](const vl_options& o) { return o.lock_video_orientation; }, 1,
         "WARN: --lock-video-orientation=1 is deprecated, use --lock-video-orientation=270 "
         "instead."},
        {{"--lock-video-orientation=3"},
         [](const vl_options& o) { return o.lock_video_orientation; }, 3,
         "WARN: --lock-video-orientation=3 is deprecated, use --lock-video-orientation=90 "
         "instead."},
        {{"--rotation=1"}, [](const vl_options& o) { return o.display_orientation; }, 3,
         "WARN: --rotation is deprecated, use --display-orientation instead."},
        {{"--rotation=2"}, [](const vl_options& o) { return o.display_orientation; }, 2, nullptr},
        {{"--orientation=flip90"}, [](const vl_options& o) { return o.display_orientation; }, 5,
         nullptr},
        {{"--orientation=270"}, [](const vl_options& o) { return o.record_orientation; }, 3,
         nullptr},
        {{"--window-x=auto"}, [](const vl_options& o) { return o.window_x; }, -32768, nullptr},
        {{"--window-y=-32767"}, [](const vl_options& o) { return o.window_y; }, -32767, nullptr},
        {{"--max-fps=65535"}, [](const vl_options& o) { return o.max_fps; }, 65535, nullptr},
        {{"-b", "0x10K"}, [](const vl_options& o) { return o.video_bit_rate; }, 16000, nullptr},
        {{"--video-bit-rate=2147483647"}, [](const vl_options& o) { return o.video_bit_rate; },
         2147483647, nullptr},
        {{"--time-limit=3"}, [](const vl_options& o) { return o.time_limit; }, 3000000, nullptr},
        {{"--audio-output-buffer=1000"},
         [](const vl_options& o) { return o.audio_output_buffer; }, 1000000, nullptr},
        {{"--display=2"}, [](const vl_options& o) { return o.display_id; }, 2,
         "WARN: --display is deprecated, use --display-id instead."},
        {{"--tunnel-host=192.168.1.2"}, [](const vl_options& o) { return o.tunnel_host; },
         0xC0A80102, "INFO: Tunnel host/port is set, --force-adb-forward automatically enabled."},
        {{"--tunnel-port=1234"}, [](const vl_options& o) { return o.force_adb_forward; }, 1,
         nullptr},
        {{"--no-display", "-r", "f.mkv"}, [](const vl_options& o) { return o.video_playback; },
         0, "WARN: --no-display is deprecated, use --no-playback instead."},
        {{"--no-video-playback"}, [](const vl_options& o) { return o.video; }, 0,
         "INFO: No video playback, no recording, no V4L2 sink: video disabled"},
        {{"-N", "--record=file.mkv"}, [](const vl_options& o) { return o.record_format; }, 2,
         nullptr},
        {{"--audio-codec=flac"}, [](const vl_options& o) { return o.audio_buffer; }, 120000,
         "INFO: FLAC audio: audio buffer increased to 120 ms (use --audio-buffer to set a custom "
         "value)"},
        {{"--audio-codec=opus"}, [](const vl_options& o) { return o.audio_buffer; }, 50000,
         nullptr},
        {{"--no-audio-playback"}, [](const vl_options& o) { return o.audio_buffer; }, -1,
         "INFO: No audio playback, no recording: audio disabled"},
        {{"--no-video", "--record=a.opus"}, [](const vl_options& o) { return o.require_audio; }, 1,
         nullptr},
        {{"--no-video", "--no-audio-playback", "-r", "a.opus"},
         [](const vl_options& o) { return o.power_on; }, 0, nullptr},
        {{"--audio-source=mic"}, [](const vl_options& o) { return o.audio_source; }, 2, nullptr},
        {{}, [](const vl_options& o) { return o.audio_source; }, 1, nullptr},
        {{"--video-source=camera"}, [](const vl_options& o) { return o.audio_source; }, 2,
         "INFO: Camera video source: microphone audio source selected"},
        {{"--video-source=camera"}, [](const vl_options& o) { return o.control; }, 0,
         "INFO: Camera video source: control disabled"},
        {{"--camera-facing="}, [](const vl_options& o) { return o.camera_facing; }, 0, nullptr},
        {{"-K", "-M"}, [](const vl_options& o) { return o.keyboard_input_mode; }, 3, nullptr},
        {{"--mouse=disabled"}, [](const vl_options& o) { return o.mouse_input_mode; }, 1, nullptr},
        {{"--list-displays", "--list-encoders"}, [](const vl_options& o) { return o.list; }, 3,
         nullptr},
        {{"--tcpip"}, [](const vl_options& o) { return o.tcpip_dst == nullptr && o.tcpip; }, 1,
         nullptr},
        {{"--tcpip=10.0.0.1:5555"}, [](const vl_options& o) { return o.tcpip; }, 1, nullptr},
        {{"--raw-key-events"}, [](const vl_options& o) { return o.key_inject_mode; }, 2, nullptr},
        {{"--audio-codec=raw", "--audio-bit-rate=64K"},
         [](const vl_options& o) { return o.audio_bit_rate; }, 64000,
         "WARN: --audio-bit-rate is ignored for raw audio codec"},
        {{"--audio-codec=flac", "--audio-bit-rate=64K"},
         [](const vl_options& o) { return o.audio_codec; }, VL_CODEC_FLAC,
         "WARN: --audio-bit-rate is ignored for FLAC audio codec"},
        {{"--shortcut-mod=lctrl,lalt,lsuper,ralt,rctrl,rsuper,lctrl+lalt,ralt+rctrl"},
         [](const vl_options& o) { return o.shortcut_mods.count; }, 8, nullptr},
        {{"--shortcut-mod=lctrl,lalt,lsuper,ralt,rctrl,rsuper,lctrl+lalt,ralt+rctrl"},
         [](const vl_options& o) { return o.shortcut_mods.data[7]; }, 10, nullptr},
        {{"--shortcut-mod=lsuper+rsuper+lalt"},
         [](const vl_options& o) { return o.shortcut_mods.data[0]; }, 52, nullptr},
    };
    // Each case gets its own capture, so a line logged by one case cannot satisfy the next.
    for (const auto& c : cases) {
        std::string name;
        // The words joined by spaces name the case in failure messages.
        for (const auto& w : c.words) name += w + " ";
        LogCapture log;
        ParseResult r = Parse(c.words);
        // The joined log is printed on a refusal to show what the parser said.
        ASSERT_TRUE(r.ok) << name << "\n" << log.joined();
        EXPECT_EQ(c.field(r.args.opts), c.expected) << name;
        // Only the presence of the expected line is tested, so extra log lines never fail a case.
        if (c.log_line) {
            EXPECT_TRUE(log.contains(c.log_line)) << name << "\n" << log.joined();
        }
    }
}

// A vector that must be refused, with the line its refusal logs. The line is null where only the
// failure itself is checked.
struct FailureCase {
    std::vector<std::string> words;
    const char* log_line;  // the error (or warning) that explains the refusal
};

// Covers values the parsers refuse, options that are removed or disabled, and combinations refused
// after the scan. Range limits traced: --max-fps and -m accept 0..65535, so 65536 and -1 fail. Bit
// rates stop at 2147483647. Window positions accept -32767..32767, leaving -32768 to auto.
// --display-buffer stops at 3600000 and --audio-output-buffer at 1000, both checked on the raw
// value before scaling.
TEST(ClientParse, RefusedValuesAndConflicts) {
    // Conflicts are refused in either order, as --prefer-text with --raw-key-events shows. Some
    // inputs log more than one line. --shortcut-mod=lctrl+ reports its empty last name as unknown
    // and then the whole value as invalid, and each line is checked in its own case. For -e with
    // --tcpip=addr only the refusal is checked.
    const std::vector<FailureCase> cases = {
        {{"--max-fps=65536"}, "ERROR: Could not parse max fps: value (65536) out-of-range (0; 65535)"},
        {{"--max-fps=6O"}, "ERROR: Could not parse max fps: 6O"},
        {{"-m", "-1"}, "ERROR: Could not parse max size: value (-1) out-of-range (0; 65535)"},
        {{"-b", "4MB"}, "ERROR: Could not parse bit-rate: 4MB"},
        {{"--audio-bit-rate=2147483648"},
         "ERROR: Could not parse bit-rate: value (2147483648) out-of-range (0; 2147483647)"},
        {{"-p", "1:2:3"}, "ERROR: Could not parse port: 1:2:3"},
        {{"-p", "27183:65536"}, "ERROR: Could not parse port: value (65536) out-of-range (0; 65535)"},
        {{"--window-x=-32768"},
         "ERROR: Could not parse window position: value (-32768) out-of-range (-32767; 32767)"},
        {{"--display-buffer=3600001"},
         "ERROR: Could not parse buffering time: value (3600001) out-of-range (0; 3600000)"},
        {{"--audio-output-buffer=1001"},
         "ERROR: Could not parse audio output buffer: value (1001) out-of-range (0; 1000)"},
        {{"--rotation=4"}, "ERROR: Could not parse rotation: value (4) out-of-range (0; 3)"},
        {{"--tunnel-host=300.1.1.1"}, "ERROR: Invalid IPv4 address: 300.1.1.1"},
        {{"-V", "loud"}, "ERROR: Could not parse log level: loud"},
        {{"--video-codec=vp9"}, "ERROR: Unsupported video codec: vp9 (expected h264, h265 or av1)"},
        {{"--audio-codec=mp3"},
         "ERROR: Unsupported audio codec: mp3 (expected opus, aac, flac or raw)"},
        {{"--video-source=screen"},
         "ERROR: Unsupported video source: screen (expected display or camera)"},
        {{"--audio-source=both"}, "ERROR: Unsupported audio source: both (expected output or mic)"},
        {{"--camera-facing=up"},
         "ERROR: Unsupported camera facing: up (expected front, back or external)"},
        {{"--keyboard=aoa"}, "ERROR: --keyboard=aoa is disabled."},
        {{"--keyboard=usb"}, "ERROR: Unsupported keyboard: usb (expected disabled, sdk, uhid and aoa)"},
        {{"--mouse=aoa"}, "ERROR: --mouse=aoa is disabled."},
        {{"--mouse=usb"}, "ERROR: Unsupported mouse: usb (expected disabled, sdk, uhid or aoa)"},
        {{"--orientation=45"},
         "ERROR: Unsupported orientation: 45 (expected 0, 90, 180, 270, flip0, flip90, flip180 or "
         "flip270)"},
        {{"--lock-video-orientation=4"},
         "ERROR: Unsupported --lock-video-orientation value: 4 (expected initial, unlocked, 0, 90, "
         "180 or 270)."},
        {{"--pause-on-exit=sometimes"},
         "ERROR: Unsupported pause on exit mode: sometimes (expected true, false or if-error)"},
        {{"--record-format=avi"},
         "ERROR: Unsupported record format: avi (expected mp4, mkv, m4a, mka, opus, aac, flac or "
         "wav)"},
        {{"--bit-rate=8M"},
         "ERROR: --bit-rate has been removed, use --video-bit-rate or --audio-bit-rate."},
        {{"--codec-options=a=1"},
         "ERROR: --codec-options has been removed, use --video-codec-options or "
         "--audio-codec-options."},
        {{"--encoder=x"}, "ERROR: --encoder has been removed, use --video-encoder or --audio-encoder."},
        {{"--codec=h264"}, "ERROR: --codec has been removed, use --video-codec or --audio-codec."},
        {{"--hid-keyboard"},
         "ERROR: --hid-keyboard has been removed, use --keyboard=aoa or --keyboard=uhid instead."},
        {{"--hid-mouse"}, "ERROR: --hid-mouse has been removed, use --mouse=aoa or --mouse=uhid instead."},
        {{"--v4l2-sink=/dev/video1"},
         "ERROR: V4L2 (--v4l2-sink) is disabled (or unsupported on this platform)."},
        {{"--v4l2-buffer=10"},
         "ERROR: V4L2 (--v4l2-buffer) is disabled (or unsupported on this platform)."},
        {{"--otg"}, "ERROR: OTG mode (--otg) is disabled."},
        {{"--prefer-text", "--raw-key-events"},
         "ERROR: --prefer-text is incompatible with --raw-key-events"},
        {{"--raw-key-events", "--prefer-text"},
         "ERROR: --prefer-text is incompatible with --raw-key-events"},
        {{"--print-fps", "extra"}, "ERROR: Unexpected additional argument: extra"},
        {{"-s", "abc", "-d"},
         "ERROR: At most one device selector option may be passed, among:\n"
         "  --serial (-s)\n"
         "  --select-usb (-d)\n"
         "  --select-tcpip (-e)\n"
         "  --tcpip=<addr> (with an argument)"},
        {{"-e", "--tcpip=10.0.0.2"}, nullptr},
        {{"--no-audio", "--no-video"}, "ERROR: No video, no audio, no OTG: nothing to do"},
        {{"--no-playback"}, "ERROR: No video, no audio, no OTG: nothing to do"},
        {{"--keyboard=uhid", "--prefer-text"}, "ERROR: --prefer-text is specific to --keyboard=sdk"},
        {{"-K", "--raw-key-events"}, "ERROR: --raw-key-events is specific to --keyboard=sdk"},
        {{"--keyboard=disabled", "--no-key-repeat"},
         "ERROR: --no-key-repeat is specific to --keyboard=sdk"},
        {{"--video-source=camera", "--display-id=1"},
         "ERROR: --display-id is only available with --video-source=display"},
        {{"--video-source=camera", "--camera-id=0", "--camera-facing=back"},
         "ERROR: Could not specify both --camera-id and --camera-facing"},
        {{"--video-source=camera", "--camera-size=640x480", "-m", "1024"},
         "ERROR: Could not specify both --camera-size and -m/--max-size"},
        {{"--video-source=camera", "--camera-size=640x480", "--camera-ar=4:3"},
         "ERROR: Could not specify both --camera-size and --camera-ar"},
        {{"--video-source=camera", "--camera-high-speed"},
         "ERROR: --camera-high-speed requires an explicit --camera-fps value"},
        {{"--camera-fps=30"}, "ERROR: Camera options are only available with --video-source=camera"},
        {{"--camera-facing=front"},
         "ERROR: Camera options are only available with --video-source=camera"},
        {{"--record-format=mkv"}, "ERROR: Record format specified without recording"},
        {{"--record=file"}, "ERROR: No format specified for \"file\" (try with --record-format=mkv)"},
        {{"--record=file.avi"},
         "ERROR: No format specified for \"file.avi\" (try with --record-format=mkv)"},
        {{"--record=file.mp4", "--record-orientation=flip90"},
         "ERROR: Record orientation only supports rotation, not flipping: flip90"},
        {{"--record=file.mp4", "--orientation=flip0"},
         "ERROR: Record orientation only supports rotation, not flipping: flip0"},
        {{"--record=file.m4a"}, "ERROR: Audio container does not support video stream"},
        {{"--no-video", "--record=file.opus", "--audio-codec=aac"},
         "ERROR: Recording to OPUS file requires an OPUS audio stream (try with "
         "--audio-codec=opus)"},
        {{"--no-video", "--record=file.aac"},
         "ERROR: Recording to AAC file requires an AAC audio stream (try with --audio-codec=aac)"},
        {{"--no-video", "--record=file.flac"},
         "ERROR: Recording to FLAC file requires a FLAC audio stream (try with "
         "--audio-codec=flac)"},
        {{"--no-video", "--record=file.wav"},
         "ERROR: Recording to WAV file requires a RAW audio stream (try with --audio-codec=raw)"},
        {{"--record=file.mp4", "--audio-codec=raw"},
         "ERROR: Recording to MP4 container does not support RAW audio"},
        {{"-n", "-S"}, "ERROR: Could not request to turn screen off if control is disabled"},
        {{"-n", "-w", "-t"}, "ERROR: Could not request to stay awake if control is disabled"},
        {{"-n", "-t", "--power-off-on-close"},
         "ERROR: Could not request to show touches if control is disabled"},
        {{"-n", "--power-off-on-close"},
         "ERROR: Could not request power off on close if control is disabled"},
        {{"--shortcut-mod=lctrl,lalt,lsuper,ralt,rctrl,rsuper,lctrl+lalt,ralt+rctrl,lsuper+rsuper"},
         "WARN: Too many shortcut modifiers alternatives"},
        {{"--shortcut-mod=lctrl+"},
         "ERROR: Unknown modifier key:  (must be one of: lctrl, rctrl, lalt, ralt, lsuper, rsuper)"},
        {{"--shortcut-mod=lctrl+"}, "ERROR: Invalid modifier keys: lctrl+"},
        {{"--shortcut-mod=lalt,lctr"}, "ERROR: Invalid modifier keys: lctr"},
        {{"--shortcut-mod=lalt,lctrlx"},
         "ERROR: Unknown modifier key: lctrlx (must be one of: lctrl, rctrl, lalt, ralt, lsuper, "
         "rsuper)"},
    };
    // Each case parses under a fresh capture. Warnings logged before the expected error do not
    // matter.
    for (const auto& c : cases) {
        std::string name;
        for (const auto& w : c.words) name += w + " ";
        LogCapture log;
        ParseResult r = Parse(c.words);
        EXPECT_FALSE(r.ok) << name;
        if (c.log_line) {
            EXPECT_TRUE(log.contains(c.log_line)) << name << "\n" << log.joined();
        }
    }
}

// help, version and pause_on_exit sit outside opts. A bare --pause-on-exit means TRUE, and
// if-error arrives as the optional argument.
TEST(ClientParse, FlagsOfTheCommandLineRecord) {
    ParseResult help = Parse({"-h"});
    ASSERT_TRUE(help.ok);
    EXPECT_TRUE(help.args.help);
    ParseResult version = Parse({"--version"});
    ASSERT_TRUE(version.ok);
    EXPECT_TRUE(version.args.version);
    ParseResult pause = Parse({"--pause-on-exit"});
    ASSERT_TRUE(pause.ok);
    EXPECT_EQ(pause.args.pause_on_exit, VL_PAUSE_ON_EXIT_TRUE);
    ParseResult if_error = Parse({"--pause-on-exit=if-error"});
    ASSERT_TRUE(if_error.ok);
    EXPECT_EQ(if_error.args.pause_on_exit, VL_PAUSE_ON_EXIT_IF_ERROR);
}

// When the parse fails, pause_on_exit is still set from the raw words. For example, --unknown
// --pause-on-exit=if-error stops scanning at --unknown, yet the result is IF_ERROR. An
// unrecognized value such as maybe falls back to FALSE, and of several pause words the last one
// counts. A value parsed before the failure, or before a post-scan check fails, is kept.
TEST(ClientParse, FailedParseGuessesPauseOnExitFromTheRawWords) {
    struct Case {
        std::vector<std::string> words;
        vl_pause_on_exit expected;
    };
    const std::vector<Case> cases = {
        // The scan stops at the unknown option, before the pause option.
        {{"--unknown", "--pause-on-exit=if-error"}, VL_PAUSE_ON_EXIT_IF_ERROR},
        {{"--unknown", "--pause-on-exit"}, VL_PAUSE_ON_EXIT_TRUE},
        {{"--unknown", "--pause-on-exit=true"}, VL_PAUSE_ON_EXIT_TRUE},
        {{"--unknown", "--pause-on-exit=maybe"}, VL_PAUSE_ON_EXIT_FALSE},
        // The last one counts.
        {{"--unknown", "--pause-on-exit=if-error", "--pause-on-exit=false"},
         VL_PAUSE_ON_EXIT_FALSE},
        {{"--unknown"}, VL_PAUSE_ON_EXIT_FALSE},
        // Parsed before the failure: kept as parsed.
        {{"--pause-on-exit=if-error", "--max-fps=-1"}, VL_PAUSE_ON_EXIT_IF_ERROR},
        // Failing in the checks after the scan.
        {{"--no-audio", "--no-video", "--pause-on-exit=if-error"}, VL_PAUSE_ON_EXIT_IF_ERROR},
    };
    for (const auto& c : cases) {
        ParseResult r = Parse(c.words);
        // The last word labels each case, since most cases start with --unknown.
        EXPECT_FALSE(r.ok) << c.words.back();
        EXPECT_EQ(r.args.pause_on_exit, c.expected) << c.words.back();
    }
}

// The record keeps pointers into the argument vector, which is why ParseResult keeps the vector
// alive next to the record.
TEST(ClientParse, TextOptionsPointIntoTheArgumentVector) {
    ParseResult r = Parse({"-s", "device-1", "--window-title=My phone", "--crop=10:20:0:0",
                           "--push-target=/sdcard/x/", "--render-driver=software"});
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.args.opts.serial, "device-1");
    EXPECT_STREQ(r.args.opts.window_title, "My phone");
    EXPECT_STREQ(r.args.opts.crop, "10:20:0:0");
    EXPECT_STREQ(r.args.opts.push_target, "/sdcard/x/");
    EXPECT_STREQ(r.args.opts.render_driver, "software");
    bool inside = false;
    char** argv = r.vector->argv();
    for (int i = 0; i < r.vector->argc(); ++i) {
        // Compares pointers rather than text, since a copy would also match the text.
        if (r.args.opts.serial == argv[i]) inside = true;
    }
    EXPECT_TRUE(inside);
}

// Builds the getopt inputs from the option table. In the short-option string, a colon after a
// letter marks one that takes a value (b, m, p, r, s, V). The long-option array ends with an entry
// whose name is null and whose other fields are zero. Both are released with free.
TEST(ClientGetoptAdapter, ShortStringAndLongEntriesFollowTheTable) {
    char* optstring = vl_getopt_adapter_create_optstring(vl_cli_options, vl_cli_options_count);
    ASSERT_NE(optstring, nullptr);
    EXPECT_STREQ(optstring, "b:defhKm:MnNp:r:s:StvV:w");
    free(optstring);

    EXPECT_EQ(vl_cli_options_count, 97u);
    struct option* longopts =
        vl_getopt_adapter_create_longopts(vl_cli_options, vl_cli_options_count);
    ASSERT_NE(longopts, nullptr);
    size_t named = 0;
    while (longopts[named].name) ++named;
    EXPECT_EQ(named, 95u);
    EXPECT_EQ(longopts[named].has_arg, 0);
    EXPECT_EQ(longopts[named].flag, nullptr);
    EXPECT_EQ(longopts[named].val, 0);

    // Linear search over the named entries, returning null when no name matches.
    auto find = [&](const char* name) -> const struct option* {
        for (size_t i = 0; i < named; ++i) {
            if (!strcmp(longopts[i].name, name)) return &longopts[i];
        }
        return nullptr;
    };
    const struct option* max_size = find("max-size");
    ASSERT_NE(max_size, nullptr);
    EXPECT_EQ(max_size->val, 'm');
    // max-size carries the code of -m, so both spellings return the same value from getopt.
    EXPECT_EQ(max_size->has_arg, required_argument);
    const struct option* pause = find("pause-on-exit");
    ASSERT_NE(pause, nullptr);
    // Long options without a letter carry numeric codes such as 1063 instead of a character.
    EXPECT_EQ(pause->val, 1063);
    EXPECT_EQ(pause->has_arg, optional_argument);
    const struct option* no_audio = find("no-audio");
    ASSERT_NE(no_audio, nullptr);
    EXPECT_EQ(no_audio->val, 1045);
    EXPECT_EQ(no_audio->has_arg, no_argument);
    // Removed options such as hid-mouse and bit-rate keep table rows and codes, which is how they
    // are recognized and refused with a message.
    EXPECT_EQ(find("hid-mouse")->val, 1078);
    EXPECT_EQ(find("bit-rate")->val, 1000);
    free(longopts);
}

// No row of the table is left unhandled: each option, given a valid value
// where it takes one, is accepted, or refused with a logged reason.
TEST(ClientParse, EveryTableRowIsHandled) {
    // A valid value for each option that takes one. Rows missing from the map get "1", which suits
    // the numeric options, and options refused with "1" still pass if they log a reason.
    const std::map<std::string, std::string> values = {
        {"verbosity", "info"},      {"video-codec", "h264"},     {"audio-codec", "opus"},
        {"audio-source", "output"}, {"video-source", "display"}, {"camera-facing", "front"},
        {"keyboard", "sdk"},        {"mouse", "sdk"},            {"orientation", "90"},
        {"display-orientation", "90"}, {"record-orientation", "90"}, {"record-format", "mkv"},
        {"shortcut-mod", "lalt"},   {"tunnel-host", "127.0.0.1"}, {"lock-video-orientation", "90"},
        {"pause-on-exit", "true"},  {"record", "x.mkv"},         {"window-x", "auto"},
    };
    size_t accepted = 0;
    for (size_t i = 0; i < vl_cli_options_count; ++i) {
        const vl_option& row = vl_cli_options[i];
        std::string word;
        // Rows with a long name are spelled --name, or --name=value when they take an argument.
        // Rows without one use their single letter alone.
        if (row.longopt) {
            word = std::string("--") + row.longopt;
            if (row.argdesc) {
                auto it = values.find(row.longopt);
                word += "=" + (it != values.end() ? it->second : std::string("1"));
            }
        } else {
            word = std::string("-") + row.shortopt;
        }
        // A capture per row ties the reason found to that row's parse.
        LogCapture log;
        ParseResult r = Parse({word});
        if (r.ok) {
            ++accepted;
            continue;
        }
        bool explained = false;
        for (const auto& line : log.lines()) {
            // rfind at position 0 tests for a prefix, so any ERROR or WARN line counts as the
            // explanation.
            if (line.rfind("ERROR: ", 0) == 0 || line.rfind("WARN: ", 0) == 0) explained = true;
        }
        EXPECT_TRUE(explained) << word << " refused without a reason";
    }
    // Most rows must succeed on their own. The floor of 70 out of 97 stops a table of mostly
    // refusing handlers from passing.
    EXPECT_GT(accepted, 70u);
}

// The scan's state is process-wide: parses on several threads at once
// must each see only their own vector.
TEST(ClientParse, ConcurrentParsesDoNotMix) {
    // Each worker parses its own vector 200 times and clears its own flag on any refusal or wrong
    // max_fps. The threads then share nothing but the parser.
    auto worker = [](std::vector<std::string> words, uint16_t expected_fps, bool* ok) {
        *ok = true;
        for (int i = 0; i < 200; ++i) {
            ParseResult r = Parse(words);
            // A scan that mixed the two vectors would show up as a refusal, or as the other
            // thread's fps: 60 instead of 30, or the reverse.
            if (!r.ok || r.args.opts.max_fps != expected_fps) *ok = false;
        }
    };
    bool ok_a = false;
    bool ok_b = false;
    // The vectors use grouped short options (-ft, -Sw) and a value in the next word (-V info), so
    // a scan that keeps its place inside a group or skips a value word is exercised.
    std::thread a(worker, std::vector<std::string>{"-ft", "--max-fps=30", "--no-audio"}, 30,
                  &ok_a);
    std::thread b(worker,
                  std::vector<std::string>{"--print-fps", "-Sw", "--max-fps=60", "-V", "info"},
                  60, &ok_b);
    // The flags are read only after both joins, which makes each thread's writes visible here.
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

}  // namespace
