// The control channel in whole mirroring runs against the simulated device,
// without a window (-N): what the device's control socket receives and what
// its clipboard does to the local one. Each test runs in a process and a
// network of its own; the test body is the main thread that runs the client,
// a driver thread plays the user and the app.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "client_hooks.h"
#include "control_test_support.h"
#include "mirror_run_fixture.h"
#include "vistle.h"

using namespace std::chrono_literals;
using control_test::wait_until;

namespace {

void push_event(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
}

class ControlRunTest : public MirrorRunTest {
protected:
    void SetUp() override {
        MirrorRunTest::SetUp();
        // The clipboard lives in SDL's video subsystem; the dummy driver
        // keeps it in the process.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }

    void TearDown() override {
        if (driver_.joinable()) {
            driver_.join();
        }
        MirrorRunTest::TearDown();
    }

    // Runs the steps on a driver thread once the run is connected, then
    // quits the run.
    void drive(const std::function<void()>& steps) {
        driver_ = std::thread([this, steps] {
            if (statuses_->wait_for(ClientStatusConnected, 60s)) {
                steps();
            } else {
                ADD_FAILURE() << "the run did not connect";
            }
            push_event(SDL_QUIT);
        });
    }

    bool await_control(const std::string& text) {
        return device_->log().WaitForEntry(devsim::log_kind::kControl, text, 30s);
    }

    // A run without a window: a recording keeps the video stream.
    int RunHeadless(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> words = {"-N", "--no-audio", "--record=" + path("out.mkv")};
        words.insert(words.end(), extra.begin(), extra.end());
        return RunClient(words);
    }

    std::thread driver_;
};

TEST_F(ControlRunTest, DeviceClipboardBecomesTheLocalClipboard) {
    StartMirrorDevice({});
    ASSERT_EQ(SDL_SetClipboardText("from the computer"), 0);
    FlushEvents();
    drive([this] {
        ASSERT_TRUE(wait_until([this] { return device_->mirror().SendClipboard("from the device"); }, 30s));
        // The local clipboard changes on the main thread once the receiver's
        // event is handled; clipboard updates (as the app pushes them) send
        // whatever it holds, until the device gets the text back.
        EXPECT_TRUE(wait_until([this] {
            push_event(SDL_CLIPBOARDUPDATE);
            return device_->log().WaitForEntry(devsim::log_kind::kControl,
                                               "set-clipboard sequence=0 paste=false text=\"from the device\"",
                                               100ms);
        }, 30s));
    });
    EXPECT_EQ(RunHeadless(), VL_EXIT_NORMAL);

    char* local = SDL_GetClipboardText();
    EXPECT_STREQ(local, "from the device");
    SDL_free(local);
}

// The app pushes a clipboard update when a run connects.
TEST_F(ControlRunTest, ClipboardUpdateSendsTheLocalClipboard) {
    StartMirrorDevice({});
    ASSERT_EQ(SDL_SetClipboardText("from the computer"), 0);
    FlushEvents();
    drive([this] {
        push_event(SDL_CLIPBOARDUPDATE);
        EXPECT_TRUE(await_control("set-clipboard sequence=0 paste=false text=\"from the computer\""));
    });
    EXPECT_EQ(RunHeadless(), VL_EXIT_NORMAL);
}

TEST_F(ControlRunTest, TurnScreenOffAsksTheDevice) {
    StartMirrorDevice({});
    FlushEvents();
    drive([this] { EXPECT_TRUE(await_control("set-screen-power-mode mode=off")); });
    EXPECT_EQ(RunHeadless({"-S"}), VL_EXIT_NORMAL);
}

} // namespace
