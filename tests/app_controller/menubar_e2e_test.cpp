// The menu bar during a real mirroring run against a simulated device: a long
// press on the bottom strip of the mirrored window opens it, its buttons
// reach the device as key injections, typed text reaches it, and Stop ends
// the run.
#include <stdlib.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "Foundation/UserDefaults.h"
#include "SDLMenubarCategory.h"
#include "UIKit/Driver.h"
#include "UIKit/SDLWindowProxy.h"
#include "app_fixture.h"
#include "devsim/mirror_server.h"
#include "sdl_view_controller_category.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;

class MenubarE2E : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // As the application shell does at launch.
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        install_sdl_view_controller_category();
        install_sdl_menubar_category();
    }
    void TearDown() override {
        AppTest::TearDown();
        SDL_Quit();
    }

    // From the script: `work` on the main thread, waiting for its answer.
    template <class T>
    static T onMainWait(std::function<T()> work) {
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> answer = promise->get_future();
        onMain([promise, work] { promise->set_value(work()); });
        return answer.get();
    }

    // From the script: whether the driver finds `text` on the key window.
    static bool shown(const std::string& text) {
        return onMainWait<bool>([text] { return uikit::Driver().find(text) != nullptr; });
    }
    static bool waitShown(const std::string& text) {
        return waitUntil([&] { return shown(text); }, kWait);
    }

    bool tapOnMain(const std::string& text) {
        return onMainWait<bool>([text] {
            std::string error;
            bool tapped = uikit::Driver().tap(text, &error);
            if (!tapped) ADD_FAILURE() << error;
            return tapped;
        });
    }

    static int controlCount(devsim::DeviceSimulator* device, const std::string& prefix) {
        int count = 0;
        for (const std::string& text : device->log().Texts(devsim::log_kind::kControl)) {
            count += text.rfind(prefix, 0) == 0;
        }
        return count;
    }

    // From the script: waits until the device has received the key's down and up.
    static bool waitKey(devsim::DeviceSimulator* device, int code) {
        std::string down = "key action=down code=" + std::to_string(code) + " ";
        std::string up = "key action=up code=" + std::to_string(code) + " ";
        return waitUntil([&] { return controlCount(device, down) == 1 && controlCount(device, up) == 1; }, kWait);
    }
};

TEST_F(MenubarE2E, LongPressOpensTheBarWhoseButtonsReachTheDeviceAndStopEndsTheRun) {
    devsim::DeviceSimulator* device = startDevice();
    std::string port = std::to_string(device->port());
    runApp([&] {
        onMain([port] {
            ClientOptionList options = VistleClient::defaultVistleOptions();
            options.push_back("--no-audio");
            VistleClient::sharedClient().startWith("127.0.0.1", port, options);
        });
        ASSERT_TRUE(callbacks_.waitForCount("connected", 1, kWait)) << log_->text();
        // The first run teaches the long press; a tap on the guide opens the bar.
        ASSERT_TRUE(waitShown("Long Press To Show Menu Bar"));
        ASSERT_TRUE(tapOnMain("Long Press To Show Menu Bar"));
        ASSERT_TRUE(waitShown("Home"));

        ASSERT_TRUE(tapOnMain("Home"));
        EXPECT_TRUE(waitKey(device, 3)) << log_->text();
        ASSERT_TRUE(tapOnMain("Back"));
        EXPECT_TRUE(waitKey(device, 4));
        ASSERT_TRUE(tapOnMain("Switch"));
        EXPECT_TRUE(waitKey(device, 187));

        // The keyboard: what is typed on it reaches the device as text (letters
        // would travel as key events).
        ASSERT_TRUE(tapOnMain("Keyboard"));
        ASSERT_TRUE(onMainWait<bool>([] { return SDL_IsTextInputActive() == SDL_TRUE; }));
        onMain([] {
            SDL_Event typed;
            SDL_zero(typed);
            typed.type = SDL_TEXTINPUT;
            typed.text.windowID = uikit::SDLWindowProxy::windows().front()->sdlWindowId();
            SDL_strlcpy(typed.text.text, "42", sizeof(typed.text.text));
            SDL_PushEvent(&typed);
        });
        EXPECT_TRUE(waitUntil([&] { return controlCount(device, "text \"42\"") == 1; }, kWait)) << log_->text();

        // A tap on the display closes the bar (and the keyboard); a long press on the bottom strip opens it again.
        auto at = [](double yFraction) {
            uikit::Rect frame = uikit::Driver().window()->frame();
            return uikit::Point{frame.size.width / 2, yFraction < 1 ? frame.size.height * yFraction
                                                                    : frame.size.height - 20};
        };
        onMain([at] {
            uikit::Driver().touchDown(at(0.3));
            uikit::Driver().touchUp(at(0.3));
        });
        ASSERT_TRUE(waitUntil([this] { return !shown("Home"); }, kWait));
        EXPECT_FALSE(onMainWait<bool>([] { return SDL_IsTextInputActive() == SDL_TRUE; }));
        onMain([at] { uikit::Driver().touchDown(at(1)); });
        ASSERT_TRUE(waitShown("Home"));
        onMain([at] { uikit::Driver().touchUp(at(1)); });

        ASSERT_TRUE(tapOnMain("Stop"));
        ASSERT_TRUE(callbacks_.waitForCount("disconnected", 1, kWait));
        ASSERT_TRUE(waitUntil([this] { return !client().isRunActive(); }, kWait));
    });
    EXPECT_EQ(client().status(), ClientStatusStopped);
    EXPECT_TRUE(foundation::UserDefaults::standard().boolForKey(SDLMirrorViewController::kGuideDidShowKey));
}

}  // namespace
