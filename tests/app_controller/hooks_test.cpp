// The hooks in their Linux form as the controller uses them: the run-loop
// wait, key injection as SDL events, the resume action, and the shared
// state under concurrent use.
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/RunLoop.h"
#include "VistleClient.h"
#include "adb_status_hook.h"
#include "hook_callback.h"
#include "run_loop_hook.h"
#include "stderr_capture.h"

using foundation::RunLoop;

// Each row asks for a wait and expects an exact double back, so the values must match bit for bit:
// without power saving, every request up to and including 0.10000000149011612 comes back as the
// same floor, 0.00009999999747378752, and longer ones such as 0.1000001 pass through; with power
// saving the floor is 0.0020000000949949026 and 0.2 still passes through.
TEST(RunLoopHook, WaitThresholds) {
    struct Case {
        double requested;
        bool powerSaving;
        double expected;
    };
    const Case cases[] = {
            {0.000002, false, 0.00009999999747378752}, {0.05, false, 0.00009999999747378752},
            {0.1, false, 0.00009999999747378752},      {0.10000000149011612, false, 0.10000000149011612},
            {0.1000001, false, 0.1000001},             {0.2, false, 0.2},
            {0.000002, true, 0.0020000000949949026},   {0.1, true, 0.0020000000949949026},
            {0.2, true, 0.2},
    };
    for (const Case& c : cases) {
        // The setting lives on the shared client, so each row sets it before asking.
        VistleClient::sharedClient().setEnablePowerSavingMode(c.powerSaving);
        EXPECT_EQ(ios_run_loop_wait_seconds(c.requested), c.expected)
                << c.requested << (c.powerSaving ? " with power saving" : "");
    }
    // Restored so later tests in the process start without power saving.
    VistleClient::sharedClient().setEnablePowerSavingMode(false);
}

TEST(RunLoopHook, ModesAreThePlatformsAndResultsPassThrough) {
    EXPECT_STREQ(IOS_RUN_LOOP_DEFAULT_MODE, foundation::kRunLoopDefaultMode);
    EXPECT_STREQ(IOS_RUN_LOOP_TRACKING_MODE, foundation::kRunLoopTrackingMode);

    bool ran = false;
    RunLoop::main().post([&] { ran = true; });
    // With one task queued and returnAfterSource set, the run handles it and reports a handled
    // source.
    EXPECT_EQ(ios_run_loop_run_in_mode(IOS_RUN_LOOP_DEFAULT_MODE, 0.000002, true), IOS_RUN_LOOP_HANDLED_SOURCE);
    EXPECT_TRUE(ran);
    // The queue is empty after the run above, so the tracking-mode run ends by timing out.
    EXPECT_EQ(ios_run_loop_run_in_mode(IOS_RUN_LOOP_TRACKING_MODE, 0.000002, true), IOS_RUN_LOOP_TIMED_OUT);
    int elsewhere = 0;
    // Run from a thread other than the main one, the call reports finished instead of the handled
    // source or timeout seen on the main thread.
    std::thread([&] { elsewhere = ios_run_loop_run_in_mode(IOS_RUN_LOOP_DEFAULT_MODE, 0.2, false); }).join();
    EXPECT_EQ(elsewhere, IOS_RUN_LOOP_FINISHED);
}

class SdlEvents : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    // Empties SDL's queue in arrival order; an empty vector means nothing was queued.
    static std::vector<SDL_Event> drain() {
        std::vector<SDL_Event> events;
        SDL_Event event;
        while (SDL_PollEvent(&event)) events.push_back(event);
        return events;
    }
};

TEST_F(SdlEvents, NavigationButtonsAreCtrlChordsDownThenUp) {
    struct Case {
        void (VistleClient::*send)();
        const char* logLine;
        SDL_Scancode scancode;
        SDL_Keycode keycode;
    };
    // Each row pairs a send method with its expected log line and key; the scancode is cast
    // because SDL_Scancode is an enum.
    const Case cases[] = {
            {&VistleClient::sendHomeButton, "-> Send Home Button", static_cast<SDL_Scancode>(11), 104},
            {&VistleClient::sendBackButton, "-> Send Back Button", static_cast<SDL_Scancode>(5), 98},
            {&VistleClient::sendSwitchAppButton, "-> Send Switch App Button", static_cast<SDL_Scancode>(22), 115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        // Stderr is captured per row, so the log-line count below covers only this row's send.
        StderrCapture log;
        (VistleClient::sharedClient().*c.send)();
        std::vector<SDL_Event> events = drain();
        // Exactly one press and one release, with no further events, for each button.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, 0x300u);
        EXPECT_EQ(events[1].type, 0x301u);
        for (const SDL_Event& event : events) {
            EXPECT_EQ(event.key.keysym.scancode, c.scancode);
            EXPECT_EQ(event.key.keysym.sym, c.keycode);
            // Both events of a press carry the same modifier mask, no repeat flag and no window.
            EXPECT_EQ(event.key.keysym.mod, 0xC0);
            EXPECT_EQ(event.key.repeat, 0);
            EXPECT_EQ(event.key.windowID, 0u);
        }
        EXPECT_EQ(log.count(c.logLine), 1u);
    }
}

TEST_F(SdlEvents, ResumeSendsEndAndAClipboardUpdateOnlyWhileConnected) {
    StderrCapture log;
    VistleClient& client = VistleClient::sharedClient();
    // While the client is only starting, a resume sends nothing.
    ios_client_status_changed(ClientStatusStarting);
    client.onStartOrResume();
    EXPECT_TRUE(drain().empty());

    ios_client_status_changed(ClientStatusConnected);
    client.onStartOrResume();
    std::vector<SDL_Event> events = drain();
    // Connected: a key press and release, then a third event of another type, in that order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, static_cast<Uint32>(SDL_KEYDOWN));
    EXPECT_EQ(events[1].type, static_cast<Uint32>(SDL_KEYUP));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].key.keysym.scancode, 77);
        EXPECT_EQ(events[i].key.keysym.sym, 0x4000004D);
        EXPECT_EQ(events[i].key.keysym.mod, 0);
    }
    EXPECT_EQ(events[2].type, 0x900u);
    EXPECT_TRUE(log.contains("-> Send command to trigger video restart I frame"));
    EXPECT_TRUE(log.contains("-> Syncing clipboard"));
    EXPECT_TRUE(log.contains("CLIPBOARD EVENT: Post Success"));
    // Leaves the shared client stopped for the tests that follow.
    ios_client_status_changed(ClientStatusStopped);
}

TEST(ControllerState, StatusComesOnlyFromTheHookAndReachesTheInstalledBlock) {
    VistleClient& client = VistleClient::sharedClient();
    std::vector<int> seen;
    // The block records status * 10 + client.status(): 33 shows the client already held the new
    // status 3 when the block ran, and Stopped gives 0 * 10 + 0.
    client.setVistleStatusUpdated([&](int status) { seen.push_back(status * 10 + client.status()); });
    ios_client_status_changed(ClientStatusConnected);
    ios_client_status_changed(ClientStatusStopped);
    client.setVistleStatusUpdated(nullptr);
    // With no block installed the report reaches nobody, yet the client still stores it.
    ios_client_status_changed(ClientStatusConnectFailed);
    EXPECT_EQ(seen, (std::vector<int>{33, 0}));
    EXPECT_EQ(client.status(), ClientStatusConnectFailed);
}

// Once a replacement returns, the callback it replaced has finished its call
// in flight and is never called again, so its captures may go; a callback may
// replace itself without waiting for its own call.
TEST(HookCallback, ReplacingWaitsForTheCallInFlightAndNoCallFollows) {
    HookCallback<std::function<void(int)>> hook;
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    // Only the first call blocks, until `leave` is set; later calls just count.
    hook.Set([&](int) {
        if (calls++ == 0) {
            entered.set_value();
            left.wait();
            finished = true;
        }
    });
    std::thread reporter([&] { hook.Call(1); });
    // The reporter is now inside the call in flight.
    entered.get_future().wait();

    std::atomic<bool> replaced{false};
    bool finished_when_replaced = false;
    std::thread replacer([&] {
        hook.Set(nullptr);
        // Records whether the in-flight call had finished by the time Set returned.
        finished_when_replaced = finished;
        replaced = true;
    });
    // Bounded: a replacement that does not wait returns at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!replaced && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Releases the blocked call; a Set that waits can only return after this.
    leave.set_value();
    replacer.join();
    reporter.join();
    EXPECT_TRUE(finished_when_replaced);
    // No callback is installed any more, so the count stays at 1.
    hook.Call(2);
    EXPECT_EQ(1, calls.load());

    // The callback removes itself during its own call; Call(3) runs it once without deadlock and
    // Call(4) finds nothing, giving 2 in all.
    hook.Set([&](int) {
        hook.Set(nullptr);
        ++calls;
    });
    hook.Call(3);
    hook.Call(4);
    EXPECT_EQ(2, calls.load());
}

TEST(ControllerState, AdbStatusHookReachesTheInstalledBlock) {
    VistleClient& client = VistleClient::sharedClient();
    std::vector<std::string> seen;
    client.setAdbStatusUpdated([&](const std::string& serial, const std::string& state) {
        seen.push_back(serial + " " + state);
    });
    // Serial and state reach the block as two strings, joined here for comparison.
    ios_adb_status_changed("h:1", "device");
    client.setAdbStatusUpdated(nullptr);
    ios_adb_status_changed("h:1", "offline");
    EXPECT_EQ(seen, std::vector<std::string>{"h:1 device"});
}

// Run under ThreadSanitizer: reports from adb's and the client's threads
// while the main thread reinstalls the blocks and reads the shared texts.
TEST(ControllerState, ConcurrentReportsAndReinstalledBlocks) {
    VistleClient& client = VistleClient::sharedClient();
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::atomic<int> adb_reports{0};
    std::atomic<int> run_reports{0};
    // Reports ADB status and sets the connected serial in a tight loop until `done`.
    std::thread adb([&] {
        while (!done) {
            ios_adb_status_changed("h:1", "device");
            client.setConnectedSerial("h:1");
            ++adb_reports;
        }
    });
    std::thread run([&] {
        while (!done) {
            ios_client_status_changed(ClientStatusConnected);
            ++run_reports;
        }
    });
    // Until both reporters have overlapped with a good many changes.
    for (int i = 0; i < 2000 || adb_reports < 100 || run_reports < 100 || calls < 100; ++i) {
        std::string captured = std::to_string(i);
        // Each block owns a fresh string, so each replacement destroys captured state a running
        // call could still touch.
        client.setAdbStatusUpdated([&calls, captured](const std::string&, const std::string&) { ++calls; });
        client.setVistleStatusUpdated([&calls, captured](int) { ++calls; });
        client.setOnVistleConnected([captured] {});
        // A concurrent reader sees the serial either unset or whole, never anything else.
        EXPECT_TRUE(client.connectedSerial().empty() || client.connectedSerial() == "h:1");
        // i % 9 runs through 0 to 8, so the ports cycle through 1 to 9.
        client.setPendingScheme(foundation::URL::parse("vistle2://h:" + std::to_string(1 + i % 9)));
        EXPECT_TRUE(client.pendingScheme().has_value());
    }
    done = true;
    adb.join();
    run.join();
    // The blocks capture `calls` by reference and the shared client outlives this test, so they
    // are removed before the locals go.
    client.setAdbStatusUpdated(nullptr);
    client.setVistleStatusUpdated(nullptr);
    EXPECT_GT(calls.load(), 0);
}
