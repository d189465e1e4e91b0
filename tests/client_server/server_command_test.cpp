// The device-side server's command line, word by word, and the refusal of
// option values that the device's shell would read as more than a word.
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "cli.h"
#include "options.h"
#include "server.h"
#include "util/log.h"

namespace {

// The eight words that start every command after argv[0], in this order. With scid and log_level,
// the default options make ten.
const std::vector<std::string> kFixedWords = {
        "-s", "SERIAL", "shell", "CLASSPATH=/data/local/tmp/vistle-server.jar", "app_process", "/",
        "com.quillomark.vistle.Server", "2.4"};

// Collects argv[1] up to the null terminator, after checking that argv[0] is the adb path that was
// passed in. When building fails, it returns no words and *built is false.
std::vector<std::string> Words(const vl_server_params& params, bool forward, bool* built) {
    vl_server_command command;
    *built = vl_server_command_build(&command, &params, "adb", "SERIAL", forward);
    std::vector<std::string> words;
    if (!*built) return words;
    EXPECT_STREQ(command.argv[0], "adb");
    for (unsigned i = 1; command.argv[i]; ++i) words.push_back(command.argv[i]);
    vl_server_command_free(&command);
    return words;
}

std::vector<std::string> Expected(std::vector<std::string> extra) {
    std::vector<std::string> words = kFixedWords;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

vl_server_params DefaultParams(uint32_t scid) {
    vl_server_params params;
    vl_server_params_from_options(&params, &vl_default_options, scid);
    return params;
}

// Captures the client's log lines for the life of the object.
class LogCapture {
  public:
    // Calls vl_log_configure and then routes every log line into text_, which is not printed. The
    // destructor calls vl_log_configure again.
    LogCapture() {
        vl_log_configure();
        SDL_LogSetOutputFunction(&LogCapture::Output, this);
    }
    ~LogCapture() { vl_log_configure(); }
    const std::string& text() const { return text_; }

  private:
    static void Output(void* userdata, int, SDL_LogPriority, const char* message) {
        static_cast<LogCapture*>(userdata)->text_ += std::string(message) + "\n";
    }
    std::string text_;
};

// scid is printed as eight zero-padded hex digits, so 5 becomes "scid=00000005" at index 8, the
// first word after the fixed ones. Forwarding adds tunnel_forward=true after log_level.
TEST(ServerCommand, DefaultOptionsGiveTheTenWordsAndForwardAddsOne) {
    bool built = false;
    EXPECT_EQ(Words(DefaultParams(0x1a2b3c4d), false, &built),
              Expected({"scid=1a2b3c4d", "log_level=info"}));
    EXPECT_TRUE(built);
    EXPECT_EQ(Words(DefaultParams(0x7fffffff), true, &built),
              Expected({"scid=7fffffff", "log_level=info", "tunnel_forward=true"}));
    EXPECT_EQ(Words(DefaultParams(5), false, &built)[8], "scid=00000005");
}

// Client-only options such as --display-buffer, --print-fps and --shortcut-mod add no words. Rates
// are expanded: 4M gives 4000000 and 128K gives 128000. audio=false comes before audio_bit_rate
// even though --no-audio was given later, because word order follows the table, not the command
// line.
TEST(ServerCommand, TheAppsDefaultOptionListAddsItsWordsInOrder) {
    std::vector<std::string> arguments = {
            "vistle",         "--verbosity=debug", "--shortcut-mod=lctrl+rctrl",
            "--display-buffer=33", "--video-bit-rate=4M", "--audio-bit-rate=128K",
            "--audio-buffer=60",   "--no-audio",          "--max-fps=60",
            "--print-fps"};
    std::vector<char*> argv;
    // argv points into the strings held by arguments, so arguments has to stay alive for as long
    // as argv is used.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    vl_cli_args args = vl_cli_args_default();
    ASSERT_TRUE(vl_parse_args(&args, static_cast<int>(argv.size()), argv.data()));
    vl_server_params params;
    vl_server_params_from_options(&params, &args.opts, 0x00c0ffee);
    bool built = false;
    EXPECT_EQ(Words(params, false, &built),
              Expected({"scid=00c0ffee", "log_level=debug", "video_bit_rate=4000000", "audio=false",
                        "audio_bit_rate=128000", "max_fps=60"}));
}

// Every field is set away from its default, so every conditional word appears. The expected list
// fixes the table order, with tunnel_forward between lock_video_orientation and crop. Values that
// themselves contain '=' pass through unchanged.
TEST(ServerCommand, EveryConditionalWordInTableOrder) {
    vl_server_params params = DefaultParams(1);
    params.log_level = VL_LOG_LEVEL_VERBOSE;
    params.video = false;
    params.video_bit_rate = 8000000;
    params.audio = false;
    params.audio_bit_rate = 64000;
    params.video_codec = VL_CODEC_H265;
    params.audio_codec = VL_CODEC_RAW;
    params.video_source = VL_VIDEO_SOURCE_CAMERA;
    params.audio_source = VL_AUDIO_SOURCE_MIC;
    params.max_size = 1024;
    params.max_fps = 30;
    params.lock_video_orientation = 3;
    params.crop = "100:200:0:0";
    params.control = false;
    params.display_id = 2;
    params.camera_id = "0";
    params.camera_size = "1920x1080";
    params.camera_facing = VL_CAMERA_FACING_BACK;
    params.camera_ar = "16:9";
    params.camera_fps = 60;
    params.camera_high_speed = true;
    params.show_touches = true;
    params.stay_awake = true;
    params.video_codec_options = "profile=1,level=2";
    params.audio_codec_options = "flac-compression-level=8";
    params.video_encoder = "OMX.qcom.video.encoder.avc";
    params.audio_encoder = "c2.android.opus.encoder";
    params.power_off_on_close = true;
    params.clipboard_autosync = false;
    params.downsize_on_error = false;
    params.cleanup = false;
    params.power_on = false;
    // Each list flag gives a word of its own.
    params.list = VL_OPTION_LIST_ENCODERS | VL_OPTION_LIST_DISPLAYS | VL_OPTION_LIST_CAMERAS |
                  VL_OPTION_LIST_CAMERA_SIZES;
    bool built = false;
    EXPECT_EQ(Words(params, true, &built),
              Expected({"scid=00000001",
                        "log_level=verbose",
                        "video=false",
                        "video_bit_rate=8000000",
                        "audio=false",
                        "audio_bit_rate=64000",
                        "video_codec=h265",
                        "audio_codec=raw",
                        "video_source=camera",
                        "audio_source=mic",
                        "max_size=1024",
                        "max_fps=30",
                        "lock_video_orientation=3",
                        "tunnel_forward=true",
                        "crop=100:200:0:0",
                        "control=false",
                        "display_id=2",
                        "camera_id=0",
                        "camera_size=1920x1080",
                        "camera_facing=back",
                        "camera_ar=16:9",
                        "camera_fps=60",
                        "camera_high_speed=true",
                        "show_touches=true",
                        "stay_awake=true",
                        "video_codec_options=profile=1,level=2",
                        "audio_codec_options=flac-compression-level=8",
                        "video_encoder=OMX.qcom.video.encoder.avc",
                        "audio_encoder=c2.android.opus.encoder",
                        "power_off_on_close=true",
                        "clipboard_autosync=false",
                        "downsize_on_error=false",
                        "cleanup=false",
                        "power_on=false",
                        "list_encoders=true",
                        "list_displays=true",
                        "list_cameras=true",
                        "list_camera_sizes=true"}));
    params.lock_video_orientation = -2;
    params.log_level = static_cast<vl_log_level>(5);  // outside the names, within the type
    // Without forwarding there is no tunnel_forward word. Counting the eight fixed words, then
    // scid at 8, log_level at 9, and video through max_fps at 10 to 19, puts
    // lock_video_orientation at 20, printed signed.
    std::vector<std::string> words = Words(params, false, &built);
    EXPECT_EQ(words[9], "log_level=(unknown)");
    EXPECT_EQ(words[20], "lock_video_orientation=-2");
}

TEST(ServerCommand, RefusesValuesTheShellWouldReadAsMoreThanAWord) {
    // Each value contains at least one character outside letters, digits and ._,:=/+-. That
    // includes whitespace, quotes, a newline, a backslash, glob characters and a non-ASCII letter.
    const char* const unsafe[] = {"x;reboot", "a b", "$(id)", "`id`", "a'b", "a\"b", "a|b",
                                  "a&b",      ">f",  "a\nb",  "a\\b", "*",   "~",   "é"};
    const char* const keys[] = {"crop",          "video_codec_options", "audio_codec_options",
                                "video_encoder", "audio_encoder",       "camera_id",
                                "camera_size",   "camera_ar"};
    for (size_t k = 0; k < sizeof(keys) / sizeof(keys[0]); ++k) {
        for (const char* value : unsafe) {
            vl_server_params params = DefaultParams(1);
            // Picks the field in the same order as keys[], so keys[k] names the field being set.
            const char** field = k == 0   ? &params.crop
                                 : k == 1 ? &params.video_codec_options
                                 : k == 2 ? &params.audio_codec_options
                                 : k == 3 ? &params.video_encoder
                                 : k == 4 ? &params.audio_encoder
                                 : k == 5 ? &params.camera_id
                                 : k == 6 ? &params.camera_size
                                          : &params.camera_ar;
            *field = value;
            // A new capture on each pass, so the log text holds only this value's message.
            LogCapture log;
            // Starts true so the check proves that Words set it to false.
            bool built = true;
            EXPECT_TRUE(Words(params, false, &built).empty());
            EXPECT_FALSE(built) << keys[k] << "=" << value;
            EXPECT_FALSE(vl_server_check_params(&params));
            EXPECT_NE(log.text().find(std::string("Invalid ") + keys[k] + " \"" + value +
                                      "\": only letters, digits and ._,:=/+- are allowed"),
                      std::string::npos)
                    << log.text();
        }
    }
    // Words of safe characters stay byte-identical.
    vl_server_params params = DefaultParams(1);
    // One character of each allowed kind. The empty crop is accepted and still gives the word
    // "crop=", placed before video_encoder in table order.
    params.video_encoder = "Az09._,:=/+-";
    params.crop = "";
    bool built = false;
    EXPECT_EQ(Words(params, false, &built),
              Expected({"scid=00000001", "log_level=info", "crop=", "video_encoder=Az09._,:=/+-"}));
    EXPECT_TRUE(vl_server_check_params(&params));
}

}  // namespace
