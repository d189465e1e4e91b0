// vistle-client as a user runs it: --help, --version, refused options and
// the pause on exit.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#include <SDL_version.h>

#include <ctype.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_table.h"
#include "support/temp_home.h"

namespace {

// The path is also argv[0], so it shows verbatim in the usage line and in the option parser's
// messages below.
const char kClient[] = VISTLE_CLIENT_PATH;
// Start of the first output line in every run here; only this prefix and the final '>' are
// checked.
const char kBanner[] = "vistle 2.4 <";

// Splits on '\n'; a final newline adds no empty last line, but blank lines in between stay as
// empty strings.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Every wrapped line (help texts and descriptions, indented by 8 or more,
// and exit statuses) fits in `width` columns, unless it is one word too
// long to break (after its indentation). Syntax lines, key combinations
// and headings are printed as they are.
void ExpectWrappedTo(const std::string& text, size_t width) {
    for (const auto& line : Lines(text)) {
        // Wrapped lines are those indented by 8 or more, or exit-status lines: a 4-space start and
        // a digit at column 6, as in "      0  Normal…". Syntax lines such as "    -m, …" fail
        // both tests.
        bool wrapped = line.rfind("        ", 0) == 0 ||
                       (line.size() > 6 && line.rfind("    ", 0) == 0 && isdigit(line[6]));
        if (!wrapped || line.size() <= width) continue;
        // The space search starts after the indentation, so leading spaces don't count as a break.
        size_t word = line.find_first_not_of(' ');
        EXPECT_EQ(line.find(' ', word), std::string::npos)
            << "line of " << line.size() << " columns: " << line;
    }
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const auto& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

TEST(ClientDriver, HelpPrintsTheGeneratedUsage) {
    ChildProcess client = ChildProcess::Start({kClient, "--help"});
    // Input is closed at once; the whole usage must arrive on standard output, with nothing on
    // standard error.
    client.CloseInput();
    ASSERT_EQ(client.Finish(20), 0) << client.err();
    const std::string& out = client.out();
    std::vector<std::string> lines = Lines(out);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(kBanner, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), '>');
    EXPECT_EQ(lines[1], std::string("Usage: ") + kClient + " [options]");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Options:");

    // Syntax lines in each form, and the hidden rows absent.
    for (const char* syntax : {"    -m, --max-size=value", "    --lock-video-orientation[=value]",
                               "    -K", "    -b, --video-bit-rate=value", "    --tcpip[=ip[:port]]",
                               "    --pause-on-exit[=mode]", "    --no-audio",
                               "    -s, --serial=serial"}) {
        EXPECT_TRUE(HasLine(out, syntax)) << syntax;
    }
    for (const char* hidden : {"    --bit-rate=value", "    --codec=value",
                               "    --codec-options=key[:type]=value[,...]", "    --display=id",
                               "    --encoder=name", "    --hid-keyboard", "    --hid-mouse",
                               "    --no-display", "    --rotation=value"}) {
        EXPECT_FALSE(HasLine(out, hidden)) << hidden;
    }
    size_t syntax_lines = 0;
    for (const auto& line : lines) {
        if (line.rfind("    -", 0) == 0) ++syntax_lines;
    }
    size_t shown = 0;
    // Entries with text count as shown; the syntax-line count must match, so each shown option
    // prints exactly one line starting with "    -".
    for (size_t i = 0; i < vl_cli_options_count; ++i) shown += vl_cli_options[i].text != nullptr;
    EXPECT_EQ(shown, 88u);
    EXPECT_EQ(syntax_lines, shown);

    // Help texts: indented by 8, explicit line breaks kept.
    EXPECT_TRUE(HasLine(out, "        Default is 27183:27199.")) << out;
    EXPECT_TRUE(HasLine(out, "            vistle --list-displays"));

    // The other three sections.
    EXPECT_TRUE(HasLine(out, "Shortcuts:"));
    // Adjacent literals form one line, so at 80 columns the text must break right after "(left)".
    EXPECT_TRUE(HasLine(out, "    In the following list, MOD is the shortcut modifier. By default, "
                             "it's (left)"));
    EXPECT_TRUE(HasLine(out, "    MOD+Shift+Left"));
    EXPECT_TRUE(HasLine(out, "    MOD+Shift+Right"));
    EXPECT_TRUE(HasLine(out, "        Flip display horizontally"));
    EXPECT_TRUE(HasLine(out, "    Right-click (when screen is on)"));
    EXPECT_TRUE(HasLine(out, "Environment variables:"));
    EXPECT_TRUE(HasLine(out, "    VISTLE_SERVER_PATH"));
    EXPECT_TRUE(HasLine(out, "        Path to the server binary"));
    EXPECT_TRUE(HasLine(out, "Exit status:"));
    const std::string exit_status =
        "Exit status:\n"
        "\n"
        "      0  Normal program termination\n"
        "      1  Start failure\n"
        "      2  Device disconnected while running\n";
    // The exit-status block must end the output exactly, with nothing after its last newline.
    EXPECT_EQ(out.substr(out.size() - exit_status.size()), exit_status);

    // Standard error is a pipe here: 80 columns.
    ExpectWrappedTo(out, 80);
    // Guards against wrapping far narrower than asked: some line must pass 70 columns.
    bool uses_the_width = false;
    for (const auto& line : lines) uses_the_width |= line.size() > 70;
    EXPECT_TRUE(uses_the_width);
    EXPECT_EQ(client.err(), "");
}

TEST(ClientDriver, HelpOnATerminalWrapsToItsWidth) {
    for (unsigned cols : {50u, 120u}) {
        // A terminal child has no input pipe, so CloseInput is not needed; Finish reads until the
        // terminal closes.
        ChildProcess client = ChildProcess::StartOnTerminal({kClient, "-h"}, cols);
        ASSERT_EQ(client.Finish(20), 0) << cols;
        ExpectWrappedTo(client.out(), cols);
        bool uses_the_width = false;
        // Each width must also be nearly used: some line within 10 columns of it.
        for (const auto& line : Lines(client.out())) uses_the_width |= line.size() > cols - 10;
        EXPECT_TRUE(uses_the_width) << cols;
        EXPECT_TRUE(HasLine(client.out(), "      0  Normal program termination")) << cols;
    }
}

TEST(ClientDriver, HelpOnANarrowTerminalWrapsAtTwentyColumns) {
    ChildProcess client = ChildProcess::StartOnTerminal({kClient, "--help"}, 10);
    ASSERT_EQ(client.Finish(20), 0);
    ExpectWrappedTo(client.out(), 20);
    // Later lines of an exit status stay under its text.
    EXPECT_TRUE(HasLine(client.out(), "      2  Device")) << client.out();
    // This continuation is 21 columns, but as one word it passes ExpectWrappedTo; its 9-space
    // indent puts it under "Device".
    EXPECT_TRUE(HasLine(client.out(), "         disconnected"));
    // A word longer than the width stands alone, unbroken.
    EXPECT_TRUE(HasLine(client.out(), "        --video-codec).")) << client.out();
}

// The runtime value packs major << 16 | minor << 8 | micro, so (1 << 16) | (2 << 8) | 3 prints as
// 1.2.3.
std::string VersionLine(const char* name, unsigned major, unsigned minor, unsigned micro,
                        unsigned linked) {
    std::ostringstream line;
    line << " - " << name << ": " << major << "." << minor << "." << micro << " / "
         << (linked >> 16) << "." << ((linked >> 8) & 0xFF) << "." << (linked & 0xFF);
    return line.str();
}

TEST(ClientDriver, VersionShowsTheLibrariesCompiledAgainstAndInUse) {
    ChildProcess client = ChildProcess::Start({kClient, "--version"});
    client.CloseInput();
    ASSERT_EQ(client.Finish(20), 0) << client.err();

    SDL_version compiled;
    SDL_version linked;
    SDL_VERSION(&compiled);
    SDL_GetVersion(&linked);
    std::ostringstream sdl;
    // Unary + prints the 8-bit fields as numbers, not characters.
    sdl << " - SDL: " << +compiled.major << "." << +compiled.minor << "." << +compiled.patch
        << " / " << +linked.major << "." << +linked.minor << "." << +linked.patch;

    std::vector<std::string> lines = Lines(client.out());
    // Banner, blank line, heading, then SDL, libavcodec, libavformat and libavutil in that order.
    ASSERT_EQ(lines.size(), 7u) << client.out();
    EXPECT_EQ(lines[0].rfind(kBanner, 0), 0u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Dependencies (compiled / linked):");
    EXPECT_EQ(lines[3], sdl.str());
    EXPECT_EQ(lines[4], VersionLine("libavcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR,
                                    LIBAVCODEC_VERSION_MICRO, avcodec_version()));
    EXPECT_EQ(lines[5], VersionLine("libavformat", LIBAVFORMAT_VERSION_MAJOR,
                                    LIBAVFORMAT_VERSION_MINOR, LIBAVFORMAT_VERSION_MICRO,
                                    avformat_version()));
    EXPECT_EQ(lines[6], VersionLine("libavutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR,
                                    LIBAVUTIL_VERSION_MICRO, avutil_version()));
    // Not the numbers of another platform's build.
    EXPECT_EQ(lines[3].find("2.0.22"), std::string::npos);
}

TEST(ClientDriver, RefusedOptionsEndWithExitCodeOne) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // on standard error
    };
    // The first three messages come from the option parser and carry argv[0]; the last two are the
    // client's own checks.
    const std::vector<Case> cases = {
        {{"--foo"}, std::string(kClient) + ": unrecognized option '--foo'\n"},
        {{"-x"}, std::string(kClient) + ": invalid option -- 'x'\n"},
        {{"-m"}, std::string(kClient) + ": option requires an argument -- 'm'\n"},
        {{"--max-fps=65536"}, "ERROR: Could not parse max fps: value (65536) out-of-range (0; 65535)\n"},
        {{"--help", "extra"}, "ERROR: Unexpected additional argument: extra\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kClient};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess client = ChildProcess::Start(argv);
        client.CloseInput();
        // Each refusal exits with 1, still prints the banner on standard output, and does not
        // pause.
        EXPECT_EQ(client.Finish(20), 1) << c.args[0];
        EXPECT_EQ(client.err(), c.message) << c.args[0];
        EXPECT_EQ(client.out().rfind(kBanner, 0), 0u);
        EXPECT_EQ(client.out().find("Press Enter"), std::string::npos);
    }
}

TEST(ClientDriver, RunWithoutADeviceFailsClearly) {
    // The run starts an adb server of its own: keys in a fresh HOME, a free port.
    TempHome home;
    // setenv changes this test process's environment, which the child inherits; both variables
    // stay set for tests run after this one.
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(pick_free_tcp_port()).c_str(), 1);
    setenv("ADB_USB", "0", 1);
    ChildProcess client = ChildProcess::Start({kClient, "--no-audio", "-V", "debug"});
    client.CloseInput();
    EXPECT_EQ(client.Finish(30), 1);
    // Both messages must appear on standard error; their order is not checked.
    EXPECT_NE(client.err().find("ERROR: Could not find any ADB device"), std::string::npos) << client.err();
    EXPECT_NE(client.err().find("ERROR: Server connection failed"), std::string::npos) << client.err();
}

TEST(ClientDriver, PauseOnExitWaitsForEnter) {
    struct Case {
        std::vector<std::string> args;
        bool pauses;
        int code;
    };
    // A bare pause mode, or true, pauses even after --help succeeds; if-error pauses only on
    // failure, and false never pauses. The first case shows the mode applies even when it comes
    // after the refused option.
    const std::vector<Case> cases = {
        {{"--foo", "--pause-on-exit=if-error"}, true, 1},
        {{"--pause-on-exit=if-error", "--max-fps=x"}, true, 1},
        {{"--help", "--pause-on-exit"}, true, 0},
        {{"--help", "--pause-on-exit=true"}, true, 0},
        {{"--help", "--pause-on-exit=if-error"}, false, 0},
        {{"--foo", "--pause-on-exit=false"}, false, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kClient};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess client = ChildProcess::Start(argv);
        if (c.pauses) {
            // Input stays open in the pausing cases, so the client must still be running here; the
            // newline then lets it exit.
            ASSERT_TRUE(client.WaitForOutput("Press Enter to continue...\n", 20)) << c.args[0];
            EXPECT_TRUE(client.Running()) << c.args[0] << " did not wait";
            client.WriteInput("\n");
        }
        client.CloseInput();
        EXPECT_EQ(client.Finish(20), c.code) << c.args[0];
        // The prompt must appear exactly in the pausing cases, e.g. not for --help with if-error.
        EXPECT_EQ(client.out().find("Press Enter") != std::string::npos, c.pauses) << c.args[0];
    }
}

}  // namespace
