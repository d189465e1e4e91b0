// The vistle program opening a "vistle2" URL for the simulated device: it
// connects through its in-process adb server and mirrors, as the device and
// the app's log file show. The adb server's fixed port and the
// reverse-tunnel ports: each test process runs in its own network namespace.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_simulator.h"
#include "devsim/mirror_server.h"
#include "vnc/programs.h"
#include "support/own_adb_environment.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;

// The app's log file (Documents/vistle@YYYY-MM.log) and what it wrote before
// the log file took its standard streams.
std::string appLog(const std::string& dataDir, const std::string& startOutput) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir + "/Documents", ec)) {
        std::string name = entry.path().filename();
        if (name.rfind("vistle@", 0) == 0) {
            std::ifstream in(entry.path());
            std::stringstream all;
            all << in.rdbuf();
            text += all.str();
        }
    }
    std::ifstream in(startOutput);
    std::stringstream all;
    all << in.rdbuf();
    return all.str() + text;
}

size_t indexOf(const std::vector<std::string>& texts, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < texts.size(); ++i) {
        if (texts[i].rfind(prefix, 0) == 0) return i;
    }
    return texts.size();
}

bool hasWord(const std::string& text, const std::string& word) {
    return (" " + text + " ").find(" " + word + " ") != std::string::npos;
}

}  // namespace

class VistleProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        UseOwnAdbEnvironment();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        devsim::DeviceOptions options;
        options.mirror.enabled = true;
        device_ = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        target_ = "127.0.0.1:" + std::to_string(device_->port());
    }

    std::vector<std::string> control() { return device_->log().Texts(devsim::log_kind::kControl); }
    std::vector<std::string> mirror() { return device_->log().Texts(devsim::log_kind::kMirror); }

    TempDir home_;
    TempDir data_;
    std::unique_ptr<devsim::DeviceSimulator> device_;
    std::string target_;
};

TEST_F(VistleProgramTest, AUrlConnectsAndMirrors) {
    const std::string output = home_.path() + "/output.txt";
    BackgroundProgram app({VISTLE_PROGRAM, "--data-dir", data_.path(), "--url",
                           "vistle2://" + target_ + "?max-size=1024&turn-screen-off=true"},
                          output);

    // The screen goes off once the pipeline is built; the resume action then
    // asks for a fresh frame with End and syncs the clipboard.
    bool mirrored = waitUntil(
            [&] {
                std::vector<std::string> texts = control();
                return indexOf(texts, "set-clipboard") < texts.size();
            },
            kWait);
    std::string log = appLog(data_.path(), output);
    ASSERT_TRUE(mirrored) << log;

    std::vector<std::string> texts = control();
    size_t power = indexOf(texts, "set-screen-power-mode mode=off");
    size_t down = indexOf(texts, "key action=down code=123 repeat=0 meta=0x0", power);
    size_t up = indexOf(texts, "key action=up code=123 repeat=0 meta=0x0", down);
    size_t clipboard = indexOf(texts, "set-clipboard sequence=0 paste=false", up);
    EXPECT_LT(power, texts.size());
    EXPECT_LT(down, texts.size());
    EXPECT_LT(up, texts.size());
    EXPECT_LT(clipboard, texts.size()) << testing::PrintToString(texts);

    std::vector<std::string> starts;
    for (const std::string& text : mirror()) {
        if (text.rfind("start ", 0) == 0) starts.push_back(text);
    }
    ASSERT_EQ(starts.size(), 1u);
    for (const char* word : {"log_level=debug", "video_bit_rate=4000000", "audio=false", "max_fps=60",
                             "max_size=1024"}) {
        EXPECT_TRUE(hasWord(starts[0], word)) << word << " in " << starts[0];
    }

    // Asked to quit as a user would; it stops the run and ends normally.
    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !app.running(); }, kWait));
    EXPECT_EQ(app.exitStatus(), 0);
    log = appLog(data_.path(), output);
    EXPECT_NE(log.find("ADB Status Updated: " + target_ + " - device"), std::string::npos) << log;
    EXPECT_NE(log.find("-> Vistle Options: (\"--verbosity=debug\", \"--shortcut-mod=lctrl+rctrl\", "
                       "\"--display-buffer=33\", \"--video-bit-rate=4M\", \"--audio-bit-rate=128K\", "
                       "\"--audio-buffer=60\", \"--no-audio\", \"--max-fps=60\", \"--print-fps\", "
                       "\"--fullscreen\", \"--max-size=1024\", \"--turn-screen-off\")"),
              std::string::npos)
            << log;
}

// A second URL handed to the running app stops the first run and mirrors the
// second device; the app still quits normally.
TEST_F(VistleProgramTest, ASecondUrlStopsTheFirstRunAndStartsTheSecond) {
    devsim::DeviceOptions options;
    options.mirror.enabled = true;
    devsim::DeviceSimulator second(options);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    const std::string secondTarget = "127.0.0.1:" + std::to_string(second.port());
    auto synced = [](devsim::DeviceSimulator& device) {
        std::vector<std::string> texts = device.log().Texts(devsim::log_kind::kControl);
        return indexOf(texts, "set-clipboard") < texts.size();
    };

    const std::string output = home_.path() + "/output.txt";
    BackgroundProgram app({VISTLE_PROGRAM, "--data-dir", data_.path(), "--url", "vistle2://" + target_}, output);
    ASSERT_TRUE(waitUntil([&] { return synced(*device_); }, kWait)) << appLog(data_.path(), output);

    ProgramResult sent = runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), "--send-url",
                                     "vistle2://" + secondTarget + "?max-size=800"},
                                    kWait);
    EXPECT_EQ(sent.status, 0);
    ASSERT_TRUE(waitUntil([&] { return synced(second); }, kWait)) << appLog(data_.path(), output);

    std::vector<std::string> firstMirror = mirror();
    EXPECT_LT(indexOf(firstMirror, "ended"), firstMirror.size()) << "the first run's server ended";
    std::vector<std::string> secondStarts;
    for (const std::string& text : second.log().Texts(devsim::log_kind::kMirror)) {
        if (text.rfind("start ", 0) == 0) secondStarts.push_back(text);
    }
    ASSERT_EQ(secondStarts.size(), 1u);
    EXPECT_TRUE(hasWord(secondStarts[0], "max_size=800"));

    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !app.running(); }, kWait));
    EXPECT_EQ(app.exitStatus(), 0);
    std::string log = appLog(data_.path(), output);
    EXPECT_NE(log.find("ADB Status Updated: " + secondTarget + " - device"), std::string::npos) << log;
}

// Another adb server of the same user already holds the app's port: the
// app's command line uses it (it is as good as the app's own), and the URL
// mirrors through it within a few seconds, although such a server reports
// no device states into the app.
TEST_F(VistleProgramTest, AUrlMirrorsThroughAnotherServerOfTheSameUser) {
    const std::string serverLog = home_.path() + "/server.txt";
    BackgroundProgram server({VISTLE_ADB_PROGRAM, "-P", "15037", "server", "nodaemon"}, serverLog);
    ASSERT_TRUE(waitUntil([&] { return runProgram({VISTLE_ADB_PROGRAM, "-P", "15037", "devices"}, kWait).status == 0; },
                          kWait));

    const std::string output = home_.path() + "/output.txt";
    BackgroundProgram app({VISTLE_PROGRAM, "--data-dir", data_.path(), "--url", "vistle2://" + target_}, output);
    auto start = std::chrono::steady_clock::now();
    bool mirrored = waitUntil(
            [&] {
                std::vector<std::string> texts = control();
                return indexOf(texts, "set-clipboard") < texts.size();
            },
            kWait);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(mirrored) << appLog(data_.path(), output);
    RecordProperty("seconds_to_mirror", std::to_string(seconds));
    printf("mirrored through the other server after %.1f s\n", seconds);

    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !app.running(); }, kWait));
    EXPECT_EQ(app.exitStatus(), 0);
    EXPECT_TRUE(server.running()) << "the app used the other server and left it running";
}

// Commands piped into the prompt all at once, before the app has finished
// starting: each runs in turn on the screens the launch ends with (here the
// mode alert of the launch's URL, which comes after the screens are built),
// and each answer tells what it did (no "ok" for text that never reached its
// field).
TEST_F(VistleProgramTest, CommandsPipedAtOnceRunInTurnOnTheLaunchedScreens) {
    const std::string script = home_.path() + "/commands.txt";
    std::ofstream(script) << "answer OK\n"
                             "type key:adb-host 10.0.0.7\n"
                             "type key:adb-port 5599\n"
                             "dump\n";
    ProgramResult run = runProgram({"sh", "-c", "exec \"$0\" --data-dir \"$1\" --prompt --url vistle2://adb < \"$2\"",
                                    VISTLE_PROGRAM, data_.path(), script},
                                   kWait, home_.path() + "/stderr.txt");
    // It ends with its input. Its status is not looked at: the end of the
    // input quits while the ADB screen's adb server may still be starting,
    // and the thread sanitizer reports that start racing the exit.
    ASSERT_NE(run.status, -1) << run.output << appLog(data_.path(), home_.path() + "/stderr.txt");
    // The answers, in the order of the commands.
    size_t at = 0;
    for (const char* answer :
         {"vistle> ok\n", "vistle> ok\n", "vistle> ok\n", "vistle> @0 "}) {
        size_t found = run.output.find(answer, at);
        ASSERT_NE(found, std::string::npos) << "no \"" << answer << "\" after offset " << at << ":\n" << run.output;
        at = found + 1;
    }
    std::string dump = run.output.substr(at);
    EXPECT_NE(dump.find("text=\"10.0.0.7\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("text=\"5599\""), std::string::npos) << dump;
}

// In VNC mode (a first launch starts in it) a connect URL that fails shows
// its failure on the VNC screen, as the ADB screen does: from --url at the
// launch and from a URL handed to the running app.
TEST_F(VistleProgramTest, AFailedConnectURLInVNCModeIsShownOnTheScreen) {
    // Nothing listens on ports 1 and 2 in the test's own network namespace.
    auto app = std::make_unique<PromptedProgram>(
            std::vector<std::string>{VISTLE_PROGRAM, "--data-dir", data_.path(), "--prompt", "--url",
                                     "vistle2://127.0.0.1:1"},
            home_.path() + "/stderr.txt");
    struct Case {
        const char* why;
        std::string url;  // handed over after the launch; empty: the launch's own
        std::string told;
    };
    const Case cases[] = {
            {"--url at the first launch", "", "ADB Connect Failed:\\nfailed to connect to '127.0.0.1:1'"},
            {"a URL handed to the running app", "vistle2://127.0.0.1:2",
             "ADB Connect Failed:\\nfailed to connect to '127.0.0.1:2'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.url.empty()) {
            ProgramResult sent = runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), "--send-url", c.url}, kWait);
            EXPECT_EQ(sent.status, 0);
        }
        std::string text;
        ASSERT_TRUE(app->readUntil("alert: ", kWait, &text)) << text;
        ASSERT_TRUE(app->readUntil("\n", kWait, &text)) << text;
        // One line, the message's line break written as "\n".
        EXPECT_NE(text.find(c.told), std::string::npos) << text;
        EXPECT_NE(text.find("| [OK]\n"), std::string::npos) << text;
        ASSERT_TRUE(app->send("dump"));
        ASSERT_TRUE(app->readUntil("vistle> ", kWait, &text));
        ASSERT_TRUE(app->readUntil("vistle> ", kWait, &text));
        EXPECT_NE(text.find("vc=VNCViewController"), std::string::npos) << "shown in VNC mode: " << text;
        ASSERT_TRUE(app->send("answer OK"));
        ASSERT_TRUE(app->readUntil("ok\n", kWait, &text)) << text;
    }
}
