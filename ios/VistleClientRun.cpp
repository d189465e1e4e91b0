// Mirroring runs on the main thread: start, stop, and the resume action.
#include <SDL2/SDL_events.h>

#include <chrono>

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "VistleClient.h"
#include "event_wait.h"
#include "vistle.h"

using foundation::Log;

namespace {

// How long a stop waits for the run to report its end. A run stopped before
// its device-side server command started never reports "stopped" from
// another thread, and the stop runs nested inside that run's event wait.
constexpr std::chrono::seconds kStopWaitLimit{5};

constexpr double kStopWaitSliceSeconds = 0.01;
constexpr double kBeforeRunSeconds = 0.1;

// Why a run that connected ended without a stop; empty when the person
// asked for the end (a time limit they set).
std::string endReason(int result, const ClientOptionList& options) {
    if (result == VL_EXIT_DISCONNECTED) {
        return "Device disconnected: the mirroring stream from the device ended.";
    }
    for (const std::string& option : options) {
        if (option.rfind("--time-limit", 0) == 0) {
            return "";
        }
    }
    return "Device disconnected: the mirroring server on the device ended.";
}

}  // namespace

void VistleClient::startWithOptions(ClientOptionList options) {
    if (run_active_) {
        // A start posted while a run is still on the stack (its teardown, or a
        // nested wait): a second run inside the first would re-initialise the
        // first run's components and drop its pending events.
        Log("A mirroring run is still active: the new run starts once it has returned");
        deferred_start_ = std::move(options);
        return;
    }
    if (foundation::RunLoop::main().isNested()) {
        // Asked from inside another task's wait (a prompt command letting the
        // screen settle, a stop loop): the run would hold that task, and what
        // waits for it, until its end. It starts from the app's own loop,
        // unless a cancel drops it first.
        deferred_start_ = std::move(options);
        foundation::RunLoop::main().postOutermost([this] { startDeferred(); });
        return;
    }
    run_active_ = true;

    options = optionsForRun(options);
    run_reported_connected_ = false;
    run_reported_failure_ = false;
    run_stop_requested_ = false;

    setVistleStatusUpdated([this](int status) {
        switch (status) {
            case ClientStatusConnected:
                run_reported_connected_ = true;
                if (RunCallback callback = onVistleConnected()) {
                    callback();
                }
                onStartOrResume();
                break;
            case ClientStatusConnectFailed:
                run_reported_failure_ = true;
                // A run the app stopped before it connected (the person's
                // cancel, a new connect) fails on its way: no news either.
                if (run_stop_requested_) {
                    Log("-> The stopped mirroring run ended before it connected");
                } else if (RunCallback callback = onVistleConnectFailed()) {
                    callback();
                }
                break;
            case ClientStatusStopped:
                if (RunCallback callback = onVistleDisconnected()) {
                    callback();
                }
                break;
            default:
                break;
        }
    });

    foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, kBeforeRunSeconds, false);

    vl_event_pump_set_enabled(true);
    SDL_FlushEvents(0, 0xFFFF);

    std::vector<std::string> words = argumentWords(options);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    ios_client_status_changed(ClientStatusStarting);
    int result = client_main(static_cast<int>(words.size()), argv.data());
    ios_client_status_changed(ClientStatusStopped);

    // A run that connected and then failed (no window or renderer, a broken
    // stream) reported only its success: the person must learn that it ended.
    if (result == VL_EXIT_FAILURE && run_reported_connected_ && !run_reported_failure_ && !run_stop_requested_) {
        Log("-> The mirroring run failed after it connected");
        if (RunCallback callback = onVistleConnectFailed()) {
            callback();
        }
    }

    // A run that connected and then ended on its own, with no failure: the
    // person learns why the mirror went away.
    if (result != VL_EXIT_FAILURE && run_reported_connected_ && !run_reported_failure_ && !run_stop_requested_) {
        std::string reason = endReason(result, options);
        if (!reason.empty()) {
            Log("-> The mirroring run ended by itself: %s", reason.c_str());
            if (RunEndedCallback callback = onVistleEnded()) {
                callback(reason);
            }
        }
    }

    run_active_ = false;
    if (deferred_start_) {
        foundation::RunLoop::main().postOutermost([this] { startDeferred(); });
    }
}

void VistleClient::startDeferred() {
    if (!deferred_start_) {
        return;  // cancelled, or started by an earlier call
    }
    ClientOptionList next = std::move(*deferred_start_);
    deferred_start_.reset();
    startWithOptions(std::move(next));
}

ClientOptionList VistleClient::optionsForRun(const ClientOptionList& options) const {
    if (!enablePowerSavingMode()) {
        return options;
    }
    Log("Power saving mode enabled, --max-fps set to 30hz");
    return setVistleOption(options, "max-fps", "30");
}

void VistleClient::stopVistle() {
    cancelConnect();
    run_stop_requested_ = true;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    adbDisconnect("", "");

    // A run that fails while stopping ends as "connect failed": that ends the
    // wait as well as "stopped".
    auto deadline = std::chrono::steady_clock::now() + kStopWaitLimit;
    while (status() != ClientStatusStopped && status() != ClientStatusConnectFailed) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Log("[WARN] The mirroring run has not reported its end within %lld s; going on",
                static_cast<long long>(kStopWaitLimit.count()));
            return;
        }
        foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, kStopWaitSliceSeconds, false);
    }
}

bool VistleClient::takeRunWindowClose(const SDL_Event& event) {
    // The app's own windows never get here (the live display takes their
    // events): a close that reaches the run is its mirror window's.
    if (event.type != SDL_WINDOWEVENT || event.window.event != SDL_WINDOWEVENT_CLOSE || !run_active_) {
        return false;
    }
    Log("-> The mirror window was closed: stopping the run");
    // Marked now: the run may end on its own before the stop runs.
    run_stop_requested_ = true;
    foundation::performOnMain([this] { stopVistle(); });
    return true;
}

void VistleClient::onStartOrResume() {
    if (status() != ClientStatusConnected) {
        return;
    }
    Log("-> Send command to trigger video restart I frame");
    sendKeycodeEvent(SDL_SCANCODE_END, SDLK_END, 0);
    Log("-> Syncing clipboard");
    SDL_Event event = {};
    event.type = SDL_CLIPBOARDUPDATE;
    int pushed = SDL_PushEvent(&event);
    Log("CLIPBOARD EVENT: Post %s", pushed > 0 ? "Success" : "Failed");
}

void VistleClient::onApplicationEnterForeground() {
    checkStartScheme();
    onStartOrResume();
}
