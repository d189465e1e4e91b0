// The main thread's SDL event wait during a run: with the pump on, work
// posted to the main queue runs during the wait and wakes it at once.
#include <SDL2/SDL.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/RunLoop.h"
#include "event_wait.h"

using foundation::RunLoop;

namespace {

constexpr Uint32 kTestEvent = 0x9000;

void pushTestEvent(Sint32 code) {
    SDL_Event event = {};
    event.type = kTestEvent;
    event.user.code = code;
    SDL_PushEvent(&event);
}

class EventWait : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        RunLoop::main().setExternalWakeHandler([] { vl_event_pump_wake(); });
    }
    void TearDown() override {
        RunLoop::main().setExternalWakeHandler(nullptr);
        vl_event_pump_set_enabled(false);
        SDL_Quit();
    }
};

}  // namespace

TEST_F(EventWait, WithoutThePumpItIsSdlsWait) {
    vl_event_pump_set_enabled(false);
    bool ran = false;
    RunLoop::main().post([&] { ran = true; });
    std::thread([] { pushTestEvent(1); }).join();
    SDL_Event event;
    ASSERT_TRUE(vl_wait_event(&event));
    EXPECT_EQ(event.type, kTestEvent);
    EXPECT_FALSE(ran) << "the main queue is not run without the pump";
    RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0, false);
}

TEST_F(EventWait, PostedWorkRunsDuringTheWaitAndWakeEventsNeverComeOut) {
    vl_event_pump_set_enabled(true);
    static constexpr int kPosts = 200;
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            RunLoop::main().post([&ran, i] {
                ++ran;
                if (i == kPosts - 1) pushTestEvent(i);
            });
        }
    });
    SDL_Event event;
    ASSERT_TRUE(vl_wait_event(&event));
    poster.join();
    EXPECT_EQ(event.type, kTestEvent);
    EXPECT_EQ(event.user.code, kPosts - 1);
    EXPECT_EQ(ran.load(), kPosts);

    // Nothing else is left for the caller: wakes were swallowed.
    SDL_Event left;
    while (SDL_PollEvent(&left)) {
        EXPECT_NE(left.type, 0x80F0u);
    }
}

TEST_F(EventWait, PostsWakeTheWaitWithOneEventAtATime) {
    vl_event_pump_set_enabled(true);
    for (int i = 0; i < 100; ++i) RunLoop::main().post([] {});
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1)
            << "one wake is enough while none has been taken";

    // The wait takes the wake, runs the posted work, and a later post wakes
    // it again.
    bool later_ran = false;
    std::thread poster([&] {
        RunLoop::main().post([&] {
            later_ran = true;
            pushTestEvent(7);
        });
    });
    SDL_Event event;
    ASSERT_TRUE(vl_wait_event(&event));
    poster.join();
    EXPECT_EQ(event.user.code, 7);
    EXPECT_TRUE(later_ran);

    // (The poster's wake may come after the task already ran.)
    vl_event_pump_set_enabled(false);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    RunLoop::main().post([] {});
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0)
            << "no wakes while the pump is off";
}

TEST_F(EventWait, TimersFireAndNestedRunsWorkDuringTheWait) {
    vl_event_pump_set_enabled(true);
    bool nested_ran = false;
    // A stop loop inside the event wait: a task that itself runs the loop.
    RunLoop::main().postAfter(0.02, [&] {
        RunLoop::main().post([&] { nested_ran = true; });
        RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0.01, false);
        pushTestEvent(3);
    });
    SDL_Event event;
    ASSERT_TRUE(vl_wait_event(&event));
    EXPECT_EQ(event.user.code, 3);
    EXPECT_TRUE(nested_ran);
}

TEST(EventWaitWithoutSdl, FailsWhenSdlEventsAreNotInitialised) {
    vl_event_pump_set_enabled(true);
    SDL_Event event;
    EXPECT_FALSE(vl_wait_event(&event));
    vl_event_pump_set_enabled(false);
}
