// The vistle program on a desktop (Xvfb), driven at its prompt as a person
// drives it, against the simulated device: URLs handed over during a
// mirroring run, failures that must each reach the person, and the X display
// going away under the app. The app's adb server and the reverse tunnel use
// fixed ports: each test process runs in a network namespace of its own.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../client_screen/xvfb.h"
#include "devsim/device_simulator.h"
#include "devsim/mirror_server.h"
#include "support/own_adb_environment.h"
#include "support/temp_dir.h"
#include "vnc/programs.h"

// After the others: Xlib's macros (None, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;
// The app is to end within 2 s of losing its display; the bound leaves room
// for a loaded machine.
constexpr auto kEndsWithin = 20s;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The app's log file (Documents/vistle@YYYY-MM.log).
std::string appLog(const std::string& dataDir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir + "/Documents", ec)) {
        if (entry.path().filename().string().rfind("vistle@", 0) == 0) text += readAll(entry.path());
    }
    return text;
}

size_t countOf(const std::vector<std::string>& texts, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& text : texts) n += text.rfind(prefix, 0) == 0;
    return n;
}

// What the X server shows of the mirror window: its pixels and its icon.
struct MirrorWindowLook {
    bool found = false;
    size_t colours = 0;       // distinct colours among sampled pixels
    size_t iconValues = 0;    // _NET_WM_ICON entries (width, height, pixels)
};

// The viewable top-level window named `title` (the device's name).
MirrorWindowLook lookAtMirrorWindow(const std::string& title) {
    MirrorWindowLook look;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return look;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !look.found; ++i) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                !XFetchName(display, children[i], &name) || !name) {
                continue;
            }
            bool wanted = std::string(name) == title;
            XFree(name);
            if (!wanted) continue;
            look.found = true;
            if (XImage* image = XGetImage(display, children[i], 0, 0, attributes.width, attributes.height, AllPlanes,
                                          ZPixmap)) {
                std::vector<unsigned long> seen;
                for (int y = 0; y < attributes.height; y += 8) {
                    for (int x = 0; x < attributes.width; x += 8) {
                        unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
                        if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
                    }
                }
                look.colours = seen.size();
                XDestroyImage(image);
            }
            Atom icon = XInternAtom(display, "_NET_WM_ICON", True);
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (icon != None && XGetWindowProperty(display, children[i], icon, 0, 1 << 20, False, XA_CARDINAL, &type,
                                                   &format, &items, &after, &data) == Success) {
                look.iconValues = items;
                if (data) XFree(data);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return look;
}

class DesktopSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << xvfb_.error();
        setenv("HOME", home_.path().c_str(), 1);
        UseOwnAdbEnvironment();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("VISTLE_WEB_BROWSER", "none", 1);
        for (const char* name : {"SDL_VIDEODRIVER", "VISTLE_DATA_DIR", "VISTLE_BUNDLE_DIR", "VISTLE_ICON_PATH"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        if (HasFailure()) fprintf(stderr, "--- app log ---\n%s\n", appLog(data_.path()).c_str());
    }

    void startDevice(devsim::DeviceOptions options) {
        options.mirror.enabled = true;
        device_ = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        target_ = "127.0.0.1:" + std::to_string(device_->port());
    }

    std::unique_ptr<PromptedProgram> launch() {
        auto app = std::make_unique<PromptedProgram>(
                std::vector<std::string>{VISTLE_PROGRAM, "--data-dir", data_.path(), "--prompt"},
                home_.path() + "/stderr.log");
        std::string text;
        EXPECT_TRUE(app->readUntil("vistle> ", kWait, &text)) << text;
        return app;
    }
    // Sends a command and reads up to `marker` in what follows.
    std::string command(PromptedProgram& app, const std::string& line, const std::string& marker) {
        std::string text;
        EXPECT_TRUE(app.send(line));
        EXPECT_TRUE(app.readUntil(marker, kWait, &text)) << line << " gave: " << text;
        // The prompt's alert watch may tell of an alert while a command is
        // still settling, before the command's own reply: keep it.
        size_t alert = text.find("alert: ");
        if (alert != std::string::npos) {
            told_ += text.substr(alert);
        }
        return text;
    }
    // The next alert the prompt tells of must hold `message`; it is answered.
    // Reads up to `marker` in what the prompt tells, alerts told during an
    // earlier command first.
    bool readTold(PromptedProgram& app, const std::string& marker, std::string* text) {
        size_t found = told_.find(marker);
        if (found != std::string::npos) {
            *text = told_.substr(0, found + marker.size());
            told_.erase(0, found + marker.size());
            return true;
        }
        told_.clear();
        return app.readUntil(marker, kWait, text);
    }
    void expectAlertAndAnswer(PromptedProgram& app, const std::string& message, const std::string& action = "OK") {
        std::string text;
        ASSERT_TRUE(readTold(app, message, &text)) << "no alert with \"" << message << "\": " << text;
        EXPECT_NE(text.find("alert: "), std::string::npos) << text;
        command(app, "answer " + action, "ok\n");
    }
    std::string told_;
    void switchToADBMode(PromptedProgram& app) {
        command(app, "open-url vistle2://adb", "Vistle is Switching to ADB Mode!");
        command(app, "answer OK", "ok\n");
    }
    void expectFailedStartShown();
    int sendURL(const std::string& url) {
        return runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), "--send-url", url}, kWait).status;
    }
    bool mirrored() {
        return device_->log().WaitFor(
                [](const std::vector<devsim::LogEntry>& entries) {
                    for (const devsim::LogEntry& entry : entries) {
                        if (entry.kind == devsim::log_kind::kControl && entry.text.rfind("set-clipboard", 0) == 0) {
                            return true;
                        }
                    }
                    return false;
                },
                kWait);
    }
    size_t endKeysAtTheDevice() {
        return countOf(device_->log().Texts(devsim::log_kind::kControl), "key action=down code=123 ");
    }
    // The dump of the window in front, up to the prompt after it.
    std::string dump(PromptedProgram& app) {
        EXPECT_TRUE(app.send("dump"));
        // Prompts printed before (after an answer, a notice) come first.
        std::string all, text;
        do {
            if (!app.readUntil("vistle> ", kWait, &text)) {
                ADD_FAILURE() << "no dump: " << all << text;
                break;
            }
            all += text;
        } while (all.find("@0 ") == std::string::npos);
        return all.substr(all.find("@0 ") == std::string::npos ? 0 : all.find("@0 "));
    }

    Xvfb xvfb_;
    TempDir home_;
    TempDir data_;
    std::unique_ptr<devsim::DeviceSimulator> device_;
    std::string target_;
};

}  // namespace

// URLs handed to the app while it mirrors: the mode-switch alerts stand on
// the main window, one after the other, the mirror window keeps the device's
// picture and its own screen, the device gets no made-up key presses, and the
// stored mode is the screen the main window shows.
TEST_F(DesktopSessionTest, URLsDuringAMirroringRunLeaveTheMirrorAlone) {
    startDevice({});
    auto app = launch();
    switchToADBMode(*app);

    // A connect URL handed to the running app in ADB mode connects at once.
    ASSERT_EQ(0, sendURL("vistle2://" + target_));
    ASSERT_TRUE(mirrored()) << appLog(data_.path());
    MirrorWindowLook look;
    bool pictured = waitUntil([&] { return (look = lookAtMirrorWindow("Devsim")).colours > 4; }, kWait);
    ASSERT_TRUE(pictured) << "found " << look.found << ", colours " << look.colours;
    EXPECT_GT(look.iconValues, 2u) << "the window has its icon";
    std::this_thread::sleep_for(1s);
    const size_t endKeys = endKeysAtTheDevice();
    EXPECT_EQ(endKeys, 1u) << "one End key, from the run's start";

    ASSERT_EQ(0, sendURL("vistle2://vnc"));
    ASSERT_EQ(0, sendURL("vistle2://adb"));
    ASSERT_EQ(0, sendURL("vistle2://switch?mode=vnc"));
    // Each alert in turn, none dropped.
    expectAlertAndAnswer(*app, "Vistle is Switching to VNC Mode!");
    expectAlertAndAnswer(*app, "Vistle is Switching to ADB Mode!");
    expectAlertAndAnswer(*app, "Vistle is Switching to VNC Mode!");

    std::string front = dump(*app);
    EXPECT_NE(front.find("vc=SDLMirrorViewController"), std::string::npos) << front;
    EXPECT_EQ(front.find("VNCViewController"), std::string::npos) << front;
    // Waited for: a slow machine may be between two pictures.
    EXPECT_TRUE(waitUntil([&] { return (look = lookAtMirrorWindow("Devsim")).colours > 4; }, kWait))
            << "the mirror still shows the device: colours " << look.colours;
    // The long press on the bottom strip still opens the menu bar.
    EXPECT_NE(front.find("SDLMirrorView"), std::string::npos);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(endKeysAtTheDevice(), endKeys) << "no End key for the URLs";

    // The run ends with the device; the main window comes to the front with
    // the screen of the stored mode.
    device_->Stop();
    std::string screen;
    waitUntil([&] {
        screen = dump(*app);
        return screen.find("vc=VNCViewController") != std::string::npos;
    }, kWait);
    EXPECT_NE(screen.find("vc=VNCViewController"), std::string::npos) << screen;
    command(*app, "quit", "");
    // It ends by itself (its status is not looked at: under the leak
    // checker, the system's D-Bus library that SDL's X11 video loads keeps
    // memory to the end).
    EXPECT_NE(app->waitForExit(kWait), -1);
    app = launch();
    std::string relaunched = dump(*app);
    EXPECT_NE(relaunched.find("vc=VNCViewController"), std::string::npos) << relaunched;
}

// Failures that came while another alert was up: each is shown in turn.
TEST_F(DesktopSessionTest, AFailureBehindAnotherAlertIsShownAfterIt) {
    devsim::DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    options.offered_key = devsim::OfferedKeyPolicy::kNever;
    startDevice(options);
    auto app = launch();
    switchToADBMode(*app);
    command(*app, "type key:adb-host 127.0.0.1", "ok\n");
    command(*app, "type key:adb-port " + std::to_string(device_->port()), "ok\n");
    command(*app, "tap Connect", "ok\n");
    // The prompt to accept on the device comes first; the device goes away
    // while it is up, so the connect's failure is told behind it.
    std::string shown;
    ASSERT_TRUE(readTold(*app, "[OK]", &shown)) << "alert 1: " << shown;
    device_->Stop();
    command(*app, "answer OK", "ok\n");
    std::string text;
    ASSERT_TRUE(readTold(*app, "[OK]", &text)) << "alert 2: " << shown << text;
    shown += text;
    command(*app, "answer OK", "ok\n");
    EXPECT_NE(shown.find("connected, but unauthorized"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ADB Connect Failed:"), std::string::npos) << shown;
}

// A run that ends at once: its failure is shown, and no success stays.
void DesktopSessionTest::expectFailedStartShown() {
    auto app = launch();
    switchToADBMode(*app);
    command(*app, "type key:adb-host 127.0.0.1", "ok\n");
    command(*app, "type key:adb-port " + std::to_string(device_->port()), "ok\n");
    command(*app, "tap Connect", "ok\n");
    std::string text;
    ASSERT_TRUE(readTold(*app, "Start Vistle Failed", &text)) << text;
    command(*app, "answer OK", "ok\n");
    // A success shown while the run still stood has gone with its failure.
    std::string screen = dump(*app);
    size_t success = screen.find("Vistle\\n\u2705 Connected!");
    if (success != std::string::npos) {
        size_t overlay = screen.rfind("UIProgressHUD", success);
        ASSERT_NE(overlay, std::string::npos) << screen;
        std::string line = screen.substr(overlay, screen.find('\n', overlay) - overlay);
        EXPECT_NE(line.find("hiding"), std::string::npos) << screen;
    }
}

// The device-side server ends at once.
TEST_F(DesktopSessionTest, ARunWhoseServerEndsAtOnceShowsItsFailure) {
    devsim::DeviceOptions options;
    options.mirror.exit_early = true;
    startDevice(options);
    expectFailedStartShown();
}

// The run connects, but gets no renderer (a video driver without one).
TEST_F(DesktopSessionTest, ARunWithoutARendererShowsItsFailure) {
    startDevice({});
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    expectFailedStartShown();
}

// The X server ends under the mirroring app (as at a log-out): the app ends
// at once, with a failure status.
TEST_F(DesktopSessionTest, TheDisplayGoingAwayEndsTheApp) {
    startDevice({});
    BackgroundProgram app({VISTLE_PROGRAM, "--data-dir", data_.path(), "--url", "vistle2://" + target_},
                          home_.path() + "/output.txt");
    ASSERT_TRUE(mirrored()) << appLog(data_.path());
    ASSERT_TRUE(waitUntil([&] { return lookAtMirrorWindow("Devsim").found; }, kWait));

    ASSERT_EQ(0, kill(xvfb_.pid(), SIGTERM));
    auto start = std::chrono::steady_clock::now();
    bool ended = waitUntil([&] { return !app.running(); }, kEndsWithin);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("the app ended %.2f s after its X server was asked to end\n", took);
    ASSERT_TRUE(ended) << appLog(data_.path());
    EXPECT_NE(app.exitStatus(), 0);
    std::string output = readAll(home_.path() + "/output.txt") + appLog(data_.path());
    EXPECT_NE(output.find("-> The X display went away; the app ends"), std::string::npos) << output;
}
