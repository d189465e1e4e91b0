#include "event_wait.h"

#include <atomic>

#include <SDL2/SDL.h>

#include "run_loop_hook.h"

namespace {

// Pushed by vl_event_pump_wake and swallowed by the wait; the run's own event
// types start at 0x8000 and stay well below it.
constexpr Uint32 kEventPumpWake = 0x80F0;

// How long one slice of a pumping wait waits for SDL events: it bounds how
// late a run-loop timer fires during a run.
constexpr int kPumpSliceMs = 5;

// The platform's pump asks for 2-microsecond runs (the hook stretches them).
constexpr double kPumpRunSeconds = 0.000002;

// Runs of one mode while they keep handling sources: bounded, so that tasks
// that keep posting tasks cannot keep SDL's events waiting.
constexpr int kMaxRunsPerMode = 64;

std::atomic<bool> pump_enabled{false};
// A wake event is in SDL's queue (or about to be): one is enough.
std::atomic<bool> wake_pending{false};
std::atomic<vl_event_taker> event_taker{nullptr};

bool taken_by_the_app(const SDL_Event* event) {
    vl_event_taker taker = event_taker.load();
    return taker && taker(event);
}

void run_app_run_loop(const char* mode) {
    for (int i = 0; i < kMaxRunsPerMode; ++i) {
        if (ios_run_loop_run_in_mode(mode, kPumpRunSeconds, true) != IOS_RUN_LOOP_HANDLED_SOURCE) {
            return;
        }
    }
}

bool wait_without_pump(SDL_Event* event) {
    for (;;) {
        if (!SDL_WaitEvent(event)) {
            return false;
        }
        if (event->type != kEventPumpWake && !taken_by_the_app(event)) {
            return true;
        }
    }
}

}  // namespace

void vl_event_pump_set_enabled(bool enabled) {
    pump_enabled.store(enabled);
}

bool vl_event_pump_enabled(void) {
    return pump_enabled.load();
}

void vl_event_pump_set_event_taker(vl_event_taker taker) {
    event_taker.store(taker);
}

void vl_event_pump_wake(void) {
    if (!pump_enabled.load() || wake_pending.exchange(true)) {
        return;
    }
    SDL_Event event = {};
    event.type = kEventPumpWake;
    if (SDL_PushEvent(&event) < 0) {
        wake_pending.store(false);  // no events yet (or any more): nothing waits
    }
}

bool vl_wait_event(SDL_Event* event) {
    while (pump_enabled.load()) {
        if (!SDL_WasInit(SDL_INIT_EVENTS)) {
            SDL_SetError("SDL's events are not initialised");
            return false;
        }
        // Cleared before the loop runs: work posted from here on pushes a new
        // wake, so the wait below cannot sleep through it.
        wake_pending.store(false);
        run_app_run_loop(IOS_RUN_LOOP_DEFAULT_MODE);
        run_app_run_loop(IOS_RUN_LOOP_TRACKING_MODE);
        if (SDL_WaitEventTimeout(event, kPumpSliceMs) == 1 && event->type != kEventPumpWake &&
            !taken_by_the_app(event)) {
            return true;
        }
    }
    return wait_without_pump(event);
}
