// The vistle program on its terminal prompt inside tmux, as a person drives
// it: the ADB-mode screen is dumped, pictures of the connection, pairing
// and keys screens are drawn, host and port are typed and Connect mirrors
// the simulated device. The app's adb server and the reverse tunnel use
// fixed ports: the test runs in a network namespace of its own.
//
// VISTLE_SAVE_SCREENS=DIR keeps the three pictures in DIR (the repository's
// docs/screens holds them, made by scripts/update-screens.sh).
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_simulator.h"
#include "devsim/mirror_server.h"
#include "png_reader.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;
// The answer of a command that worked, on a line of its own.
constexpr char kOk[] = "\nok\n";

// Polls `condition` (what it watches is another program) until it holds.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A drawn screen: the phone's size at two pixels per point, a white page
// with dark text on it.
void expectScreenPicture(const std::string& path) {
    Picture picture;
    std::string error;
    ASSERT_TRUE(readPng(path, &picture, &error)) << path << ": " << error;
    EXPECT_EQ(picture.width, 780) << path;
    EXPECT_EQ(picture.height, 1688) << path;
    size_t dark = 0, light = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            Picture::Pixel p = picture.at(x, y);
            dark += p.r < 100 && p.g < 100 && p.b < 100;
            light += p.r > 240 && p.g > 240 && p.b > 240;
        }
    }
    const size_t all = static_cast<size_t>(picture.width) * picture.height;
    EXPECT_GT(light, all / 2) << path << ": the page is white";
    EXPECT_GT(dark, 5000u) << path << ": text and buttons are drawn";
}

class PromptSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        devsim::DeviceOptions options;
        options.mirror.enabled = true;
        device_ = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        tmux_ = std::make_unique<TmuxSession>(home_.path());
    }

    // Sends a prompt command and waits for its answer to show.
    void command(const std::string& line, const std::string& answer) {
        size_t before = tmux_->count(answer);
        ASSERT_TRUE(tmux_->sendLine(line));
        ASSERT_TRUE(tmux_->waitFor(answer, before, kWait)) << line << "\n" << tmux_->capture();
    }
    // The screen as dumped now: from the dump's first line to the prompt
    // that follows it.
    std::string dump(std::chrono::milliseconds timeout = kWait) {
        size_t before = tmux_->count("@0 ");
        EXPECT_TRUE(tmux_->sendLine("dump"));
        std::string text;
        bool complete = waitUntil([&] {
            std::string all = tmux_->capture();
            size_t at = all.rfind("@0 ");
            if (tmux_->count("@0 ") <= before || at == std::string::npos) return false;
            text = all.substr(at);
            size_t end = text.find("vistle>");
            if (end == std::string::npos) return false;
            text.resize(end);
            return true;
        }, timeout);
        EXPECT_TRUE(complete) << tmux_->capture();
        return text;
    }
    // The screen once its dump holds `text`, or the last dump after a long
    // wait: a screen shown from an alert's action comes after the alert has
    // gone, on the app's own time.
    std::string dumpShowing(const std::string& text) {
        std::string screen;
        waitUntil([&] {
            screen = dump();
            return screen.find(text) != std::string::npos;
        });
        return screen;
    }
    void snapshot(const std::string& name) {
        std::string path = home_.path() + "/" + name;
        command("snapshot " + path, "wrote " + path);
        expectScreenPicture(path);
        if (const char* keep = getenv("VISTLE_SAVE_SCREENS")) {
            std::filesystem::create_directories(keep);
            std::filesystem::copy_file(path, std::string(keep) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    // Waits for an entry of that kind in the device's log starting so.
    bool logged(std::string_view kind, const std::string& prefix) {
        return device_->log().WaitFor(
                [&](const std::vector<devsim::LogEntry>& entries) {
                    for (const devsim::LogEntry& entry : entries) {
                        if (entry.kind == kind && entry.text.rfind(prefix, 0) == 0) return true;
                    }
                    return false;
                },
                kWait);
    }
    void openFromMoreMenu(const std::string& entry) {
        command("tap More", "[Show detailed vistle logs]");
        command("answer \"" + entry + "\"", kOk);
    }

    TempDir home_;
    TempDir data_;
    std::unique_ptr<devsim::DeviceSimulator> device_;
    std::unique_ptr<TmuxSession> tmux_;
};

}  // namespace

TEST_F(PromptSessionTest, DrivesTheADBScreenInTmuxPicturesItsScreensAndMirrorsTheDevice) {
    const std::string port = std::to_string(device_->port());
    std::string environment = "HOME=" + home_.path() +
                              " ADB_USB=0 ADB_EMU=0 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "
                              "VISTLE_WEB_BROWSER=none VISTLE_URL_OPENER=none";
    ASSERT_TRUE(tmux_->start("env " + environment + " " + VISTLE_PROGRAM + " --data-dir " + data_.path() +
                             " --prompt 2>" + home_.path() + "/stderr.log"));
    ASSERT_TRUE(tmux_->waitFor("vistle>", 0, kWait)) << tmux_->capture();

    // A first launch shows VNC mode; the app's own URL switches it.
    command("open-url vistle2://adb", "alert: Vistle | Vistle is Switching to ADB Mode! | [OK]");
    command("answer OK", kOk);
    std::string screen = dumpShowing("vc=ViewController title=\"Vistle\"");
    EXPECT_NE(screen.find("vc=ViewController title=\"Vistle\""), std::string::npos) << screen;
    EXPECT_NE(screen.find("placeholder=\"ADB Host (Both IPv4/IPv6 are Supported)\""), std::string::npos);
    EXPECT_NE(screen.find("title=\"Connect\""), std::string::npos);

    command("type key:adb-host 127.0.0.1", kOk);
    command("type key:adb-port " + port, kOk);
    snapshot("connection.png");

    openFromMoreMenu("Pair with [Pairing Code]");
    const std::string pairing = "vc=PairViewController title=\"ADB Pair With Android\"";
    EXPECT_NE(dumpShowing(pairing).find(pairing), std::string::npos);
    snapshot("pairing.png");
    command("tap Cancel", kOk);
    EXPECT_TRUE(waitUntil([&] { return dump().find("PairViewController") == std::string::npos; }))
            << "the pairing screen is closed";

    openFromMoreMenu("Import/Export ADB keys");
    std::string keys = dumpShowing("title=\"Import/Export ADB Keys\"");
    EXPECT_NE(keys.find("title=\"Import/Export ADB Keys\""), std::string::npos) << keys;
    // The picture is kept: the private key's text gives way to a note first.
    size_t textView = keys.find("UITextView");
    ASSERT_NE(textView, std::string::npos) << keys;
    size_t line = keys.rfind('@', textView);
    std::string target = keys.substr(line, keys.find(' ', line) - line);
    command("type " + target + " (the private key, adbkey)", kOk);
    snapshot("keys.png");
    command("tap Cancel", "alert: Vistle | ADB Key has been MODIFIED but not saved, do you confirm to exit? | [OK] [Cancel]");
    command("answer OK", kOk);
    EXPECT_TRUE(waitUntil([&] { return dump().find("KeysViewController") == std::string::npos; }))
            << "the keys screen is closed";

    // The logs screen has a way back to the ADB screen.
    openFromMoreMenu("Show detailed vistle logs");
    const std::string logs = "vc=LogsViewController title=\"Vistle Logs\"";
    EXPECT_NE(dumpShowing(logs).find(logs), std::string::npos);
    command("tap Done", kOk);
    EXPECT_TRUE(waitUntil([&] { return dump().find("LogsViewController") == std::string::npos; }))
            << "the logs screen is closed";
    EXPECT_NE(dump().find("vc=ViewController title=\"Vistle\""), std::string::npos);

    command("tap Connect", kOk);
    // The device's mirroring server starts and the client's resume action
    // reaches it: the device is mirrored.
    EXPECT_TRUE(logged(devsim::log_kind::kMirror, "start ")) << tmux_->capture();
    EXPECT_TRUE(logged(devsim::log_kind::kControl, "set-clipboard")) << tmux_->capture();
    // The mirrored window is in front, and the prompt still answers during
    // the run (the device's shell must not take the typed lines).
    bool mirroredInFront = waitUntil([&] {
        return dump(5s).find("SDLMirrorView (0,0 ") != std::string::npos;
    });
    EXPECT_TRUE(mirroredInFront) << tmux_->capture();
    EXPECT_NE(dump().find("vc=SDLMirrorViewController"), std::string::npos);

    // Its answer may never show: the pane goes with the app.
    ASSERT_TRUE(tmux_->sendLine("quit"));
    EXPECT_TRUE(tmux_->waitEnded(kWait)) << "quit ends the app and with it the session";
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() + "/Documents")) {
        if (entry.path().filename().string().rfind("vistle@", 0) == 0) {
            std::ifstream in(entry.path());
            log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    EXPECT_NE(log.find("ADB Status Updated: 127.0.0.1:" + port + " - device"), std::string::npos) << log;
}
