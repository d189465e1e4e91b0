// A mirroring run with a window, driven with synthetic SDL events, against the
// simulated device: what reaches the device's control socket, its files and
// its package manager, and what its clipboard does to the local one.
#include <atomic>
#include <cstdio>
#include <functional>
#include <chrono>
#include <thread>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "events.h"
#include "control_test_support.h"
#include "mirror_run_fixture.h"

namespace {

using namespace std::chrono_literals;
using control_test::wait_until;

// Counts the frame-ready events as they are pushed (on the pushing thread).
std::atomic<int> frames_ready{0};

int count_frames(void*, SDL_Event* event) {
    if (event->type == VL_EVENT_FRAME_READY) {
        ++frames_ready;
    }
    return 0;
}

void write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

void push(const SDL_Event& event) {
    SDL_Event copy = event;
    ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
}

void push_key(bool down, SDL_Keycode key, uint16_t mod) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    push(event);
}

void push_drop(const std::string& path) {
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(path.c_str());
    push(event);
}

class WindowRunTest : public MirrorRunTest {
protected:
    void SetUp() override {
        MirrorRunTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_AddEventWatch(count_frames, nullptr);
        frames_ready = 0;
    }

    void TearDown() override {
        SDL_DelEventWatch(count_frames, nullptr);
        MirrorRunTest::TearDown();
    }

    std::vector<std::string> control_log() { return device_->log().Texts(devsim::log_kind::kControl); }

    bool await_control(const std::string& text, std::chrono::milliseconds bound = 30s) {
        return device_->log().WaitForEntry(devsim::log_kind::kControl, text, bound);
    }

    // Words of a windowed run, the app's shortcut modifiers, no sound.
    std::vector<std::string> windowed_run() {
        return {"--no-audio", "--render-driver=software", "--shortcut-mod=lctrl+rctrl"};
    }

    // The test body runs the client on the main thread; this drives it.
    void drive(const std::function<void()>& steps) {
        driver_ = std::thread([steps] {
            // From the second frame on, the first one is queued before
            // anything pushed here, so the window shows it by then.
            if (!wait_until([] { return frames_ready >= 2; }, 60s)) {
                ADD_FAILURE() << "no frames";
            } else {
                steps();
            }
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    }

    void finish() {
        if (driver_.joinable()) {
            driver_.join();
        }
    }

    std::thread driver_;
};

TEST_F(WindowRunTest, ShortcutsClipboardAndTouchReachTheDevice) {
    StartMirrorDevice({});
    drive([this] {
        // The app's Home button: both Ctrl keys with H.
        push_key(true, SDLK_h, KMOD_LCTRL | KMOD_RCTRL);
        push_key(false, SDLK_h, KMOD_LCTRL | KMOD_RCTRL);
        ASSERT_TRUE(await_control("key action=up code=3 repeat=0 meta=0x0"));

        // The device's clipboard reaches the local one, which a paste then
        // sends back before the paste keys.
        ASSERT_TRUE(device_->mirror().SendClipboard("from the device"));
        // Clipboard updates (as the app pushes them) send the local
        // clipboard: once the device gets its own text back, the local
        // clipboard holds it.
        ASSERT_TRUE(wait_until([this] {
            SDL_Event update{};
            update.type = SDL_CLIPBOARDUPDATE;
            SDL_PushEvent(&update);
            return device_->log().WaitForEntry(devsim::log_kind::kControl,
                                               "set-clipboard sequence=0 paste=false text=\"from the device\"",
                                               100ms);
        }, 30s));
        push_key(true, SDLK_v, KMOD_LCTRL);
        push_key(false, SDLK_v, KMOD_LCTRL);
        ASSERT_TRUE(await_control("key action=up code=50 repeat=0 meta=0x3000"));

        // A touch beyond the window's right and top edges.
        SDL_Event touch{};
        touch.type = SDL_FINGERDOWN;
        touch.tfinger.fingerId = 7;
        touch.tfinger.x = 1.5f;
        touch.tfinger.y = -0.25f;
        touch.tfinger.pressure = 1.0f;
        push(touch);
        touch.type = SDL_FINGERUP;
        touch.tfinger.pressure = 0.0f;
        push(touch);
        ASSERT_TRUE(wait_until([this] {
            for (const std::string& t : control_log()) {
                if (t.rfind("touch action=up pointer=7 ", 0) == 0) return true;
            }
            return false;
        }, 30s));
    });
    FlushEvents();
    int result = RunClient(windowed_run());
    finish();
    EXPECT_EQ(result, 0);

    std::vector<std::string> log = control_log();
    auto index_of = [&log](const std::string& prefix) -> long {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(prefix, 0) == 0) return (long) i;
        }
        return -1;
    };
    long home_down = index_of("key action=down code=3 repeat=0 meta=0x0");
    long home_up = index_of("key action=up code=3 repeat=0 meta=0x0");
    ASSERT_GE(home_down, 0);
    EXPECT_EQ(home_up, home_down + 1);

    // Ctrl+V: the clipboard right before the keys.
    long v_down = index_of("key action=down code=50 repeat=0 meta=0x3000");
    ASSERT_GE(v_down, 1);
    EXPECT_EQ(log[v_down - 1], "set-clipboard sequence=0 paste=false text=\"from the device\"");

    // The touch was clamped into the frame the window showed.
    long touch = index_of("touch action=down pointer=7 ");
    ASSERT_GE(touch, 0);
    const std::string& t = log[touch];
    size_t screen = t.find(" screen=");
    ASSERT_NE(screen, std::string::npos) << t;
    std::string size = t.substr(screen + 8, t.find(' ', screen + 8) - screen - 8);
    std::string width = size.substr(0, size.find('x'));
    EXPECT_NE(t.find("x=" + width + " y=0 "), std::string::npos) << t;

    // The local clipboard holds the device's text.
    char* local = SDL_GetClipboardText();
    EXPECT_STREQ(local, "from the device");
    SDL_free(local);
}

TEST_F(WindowRunTest, DroppedFilesArePushedOrInstalled) {
    StartMirrorDevice({});
    ASSERT_EQ(device_->files().MakeDirectory("/sdcard/Download", 0755, true), 0);
    std::string notes = path("notes.txt");
    std::string apk = path("app.apk");
    write_file(notes, "some notes\n");
    write_file(apk, std::string(4096, 'k'));
    FlushEvents();

    drive([this, notes, apk] {
        push_drop(notes);
        push_drop(apk);
        ASSERT_TRUE(wait_until([this] {
            std::string data;
            return device_->files().ReadFile("/sdcard/Download/notes.txt", &data) == 0;
        }, 60s));
        ASSERT_TRUE(wait_until([this] { return !device_->packages().Files().empty(); }, 60s));
    });
    FlushEvents();
    EXPECT_EQ(RunClient(windowed_run()), 0);
    finish();

    std::string data;
    ASSERT_EQ(device_->files().ReadFile("/sdcard/Download/notes.txt", &data), 0);
    EXPECT_EQ(data, "some notes\n");
    std::vector<devsim::PackageRequest> requests = device_->packages().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].words[0], "install");
    EXPECT_EQ(requests[0].words[1], "-r");
}

} // namespace
