#include "UIKit/LiveDisplay.h"

#include <SDL2/SDL.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Application.h"
#include "UIKit/LiveInput.h"
#include "UIKit/LiveWindowHost.h"
#include "UIKit/MouseTouches.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// Pushed by wake() and swallowed by the idle wait. A mirroring run's own
// event types start at 0x8000 and its pump's wake is 0x80F0.
constexpr Uint32 kLiveWake = 0x80F1;

// How often a shown activity indicator turns a step: often enough to look
// busy, seldom enough to cost next to nothing.
constexpr double kTurnInterval = 0.125;

struct State {
    // Main thread only.
    bool live = false;
    std::vector<std::unique_ptr<LiveWindowHost>> hosts;
    std::unique_ptr<MouseTouchTranslator> mouse;
    uint32_t mouse_window = 0;  // the real window the mouse pressed in
    std::function<void()> close_handler;
    SDL_EventFilter previous_filter = nullptr;
    void* previous_filter_data = nullptr;

    // The filter runs on whichever thread pushes an event.
    std::mutex ids_mutex;
    std::set<uint32_t> ids;
    std::atomic<bool> mouse_down{false};

    std::mutex queue_mutex;
    std::deque<SDL_Event> queue;
    bool drain_posted = false;

    std::atomic<bool> waiting{false};
    std::atomic<bool> wake_pending{false};

    // Main thread only: the activity indicators' next turn.
    double next_turn = 0;
    foundation::RunLoop::TimerId turn_timer = 0;
};

State& state() {
    static State* s = new State();  // never destroyed: SDL may call the filter late
    return *s;
}

uint32_t eventWindowId(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_TEXTEDITING:
            return event.edit.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        default:
            return 0;
    }
}

void drainEvents();

// Takes the events of the live windows out of SDL's queue.
int SDLCALL takeOwnEvents(void* data, SDL_Event* event) {
    (void)data;
    State& s = state();
    uint32_t id = eventWindowId(*event);
    bool own = false;
    if (id != 0) {
        std::lock_guard<std::mutex> lock(s.ids_mutex);
        own = s.ids.count(id) > 0;
    }
    if (!own) {
        return s.previous_filter ? s.previous_filter(s.previous_filter_data, event) : 1;
    }
    if (event->type == SDL_MOUSEMOTION && !s.mouse_down.load()) {
        return 0;  // hovering means nothing to the model
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        s.queue.push_back(*event);
        post = !s.drain_posted;
        s.drain_posted = true;
    }
    if (post) {
        foundation::RunLoop::main().post(drainEvents);
    }
    return 0;
}

LiveWindowHost* hostById(uint32_t id) {
    for (auto& host : state().hosts) {
        if (host->sdlWindowId() == id) {
            return host.get();
        }
    }
    return nullptr;
}

void closeRequested() {
    State& s = state();
    if (s.close_handler) {
        s.close_handler();
    } else {
        Application::shared().terminate();
    }
}

void handleEvent(const SDL_Event& event) {
    State& s = state();
    LiveWindowHost* host = hostById(eventWindowId(event));
    std::shared_ptr<Window> window = host ? host->window() : nullptr;
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (!host) {
                return;
            }
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    host->resized(event.window.data1, event.window.data2);
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    host->setNeedsDisplay();
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    closeRequested();
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    // A mirroring run may have turned text input off.
                    if (!SDL_IsTextInputActive()) {
                        SDL_StartTextInput();
                    }
                    break;
                default:
                    break;
            }
            return;
        case SDL_MOUSEBUTTONDOWN:
            if (!window || event.button.button != SDL_BUTTON_LEFT) {
                return;
            }
            s.mouse_window = host->sdlWindowId();
            s.mouse_down.store(true);
            // Clicking a window gives it the keyboard, also without a window
            // manager that would do so.
            if (SDL_Window* sdl = SDL_GetWindowFromID(host->sdlWindowId());
                sdl && SDL_GetKeyboardFocus() != sdl) {
                SDL_SetWindowInputFocus(sdl);
            }
            s.mouse->press(window, host->pointFromPixels(event.button.x, event.button.y));
            return;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONUP: {
            if (!s.mouse->isPressed()) {
                return;
            }
            bool up = event.type == SDL_MOUSEBUTTONUP;
            if (up && event.button.button != SDL_BUTTON_LEFT) {
                return;
            }
            // Positions stay relative to the window the press was in.
            LiveWindowHost* pressed = hostById(s.mouse_window);
            if (!pressed) {
                s.mouse->cancel();
                s.mouse_down.store(false);
                return;
            }
            double x = up ? event.button.x : event.motion.x;
            double y = up ? event.button.y : event.motion.y;
            Point point = pressed->pointFromPixels(x, y);
            if (up) {
                s.mouse_down.store(false);
                s.mouse->release(point);
            } else {
                s.mouse->move(point);
            }
            return;
        }
        case SDL_MOUSEWHEEL: {
            if (!window) {
                return;
            }
            double notches = event.wheel.preciseY;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                notches = -notches;
            }
            // Up (away from the person) shows what is above: the offset shrinks.
            scrollAt(*window, host->pointFromPixels(event.wheel.mouseX, event.wheel.mouseY), -notches * kWheelStep);
            return;
        }
        case SDL_KEYDOWN:
            if (window) {
                handleKeyDown(event.key, *window);
            }
            return;
        case SDL_TEXTINPUT:
            handleTextInput(event.text.text);
            return;
        default:
            return;
    }
}

void drainEvents() {
    State& s = state();
    std::deque<SDL_Event> events;
    {
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        events.swap(s.queue);
        s.drain_posted = false;
    }
    for (const SDL_Event& event : events) {
        handleEvent(event);
    }
}

bool wanted(const Window& window) {
    Rect bounds = window.bounds();
    return window.isVisible() && !window.isExternallyHosted() && bounds.width() > 0 && bounds.height() > 0;
}

// The activity indicators that `view`'s tree shows.
void shownIndicators(View& view, double alpha, std::vector<ActivityIndicatorView*>& out) {
    alpha *= view.alpha();
    if (view.isHidden() || alpha < 0.01) {
        return;
    }
    if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&view)) {
        out.push_back(spinner);
    }
    for (const auto& child : view.subviews()) {
        shownIndicators(*child, alpha, out);
    }
}

// Turns the shown activity indicators a step when it is time, drawing just
// their areas again, and wakes the run loop for the next step while any is
// shown. None shown: no timer, nothing to do.
void turnIndicators() {
    State& s = state();
    foundation::RunLoop& loop = foundation::RunLoop::main();
    double now = loop.clock()->now();
    bool due = now >= s.next_turn;
    bool any = false;
    for (const auto& host : s.hosts) {
        std::shared_ptr<Window> window = host->window();
        std::vector<ActivityIndicatorView*> spinners;
        if (window) {
            shownIndicators(*window, 1, spinners);
        }
        any = any || !spinners.empty();
        for (ActivityIndicatorView* spinner : due ? spinners : std::vector<ActivityIndicatorView*>()) {
            spinner->turn();
            host->redrawArea(spinner->convertRect(spinner->bounds(), nullptr));
        }
    }
    if (!any) {
        return;
    }
    if (due) {
        s.next_turn = now + kTurnInterval;
    }
    if (!s.turn_timer) {
        s.turn_timer = loop.postAfter(std::max(0.0, s.next_turn - now), [] { state().turn_timer = 0; });
    }
}

// Real windows for the model's visible windows, none for the others, and
// each drawn when its tree changed.
void syncWindows() {
    State& s = state();
    if (!s.live) {
        return;
    }
    for (auto it = s.hosts.begin(); it != s.hosts.end();) {
        std::shared_ptr<Window> window = (*it)->window();
        if (window && wanted(*window)) {
            ++it;
            continue;
        }
        uint32_t id = (*it)->sdlWindowId();
        if (s.mouse_window == id && s.mouse->isPressed()) {
            s.mouse->cancel();
            s.mouse_down.store(false);
        }
        {
            std::lock_guard<std::mutex> lock(s.ids_mutex);
            s.ids.erase(id);
        }
        it = s.hosts.erase(it);
    }
    for (const auto& window : Application::shared().windows()) {
        if (!wanted(*window) || LiveDisplay::sdlWindowIdOf(window.get()) != 0) {
            continue;
        }
        std::string error;
        std::unique_ptr<LiveWindowHost> host =
                LiveWindowHost::create(window, foundation::Bundle::main().displayName(), &error);
        if (!host) {
            foundation::Log("Could not open a window: %s", error.c_str());
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(s.ids_mutex);
            s.ids.insert(host->sdlWindowId());
        }
        s.hosts.push_back(std::move(host));
    }
    for (size_t i = 0; i < s.hosts.size(); ++i) {
        s.hosts[i]->update();
    }
    turnIndicators();
}

}  // namespace

bool LiveDisplay::displayAvailable() {
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (driver && (strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0)) {
        return false;
    }
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool LiveDisplay::start(std::string* error) {
    State& s = state();
    if (s.live) {
        return true;
    }
    if (!displayAvailable()) {
        *error = "no display";
        return false;
    }
    // The windows' surfaces are the display's own (shared memory on X11):
    // drawing them takes no OpenGL context beside a mirroring run's.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A click that gives a window the focus acts as a tap does: by default
    // the display drops a click it takes together with a focus change, which
    // on a busy machine is any click soon after the focus moved.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    s.mouse = std::make_unique<MouseTouchTranslator>();
    SDL_GetEventFilter(&s.previous_filter, &s.previous_filter_data);
    SDL_SetEventFilter(takeOwnEvents, nullptr);
    SDL_StartTextInput();
    // Typing is on the real keyboard: no on-screen keyboard covers the windows.
    Application::shared().setKeyboardHeight(0);
    s.live = true;
    foundation::RunLoop::main().setPassObserver(syncWindows);
    foundation::RunLoop::main().post([] {});  // a first pass shows what is visible already
    foundation::Log("Showing the app's windows on the display (SDL video driver %s)", SDL_GetCurrentVideoDriver());
    return true;
}

bool LiveDisplay::isLive() {
    return state().live;
}

void LiveDisplay::runMainLoopOnce(double seconds) {
    State& s = state();
    foundation::RunLoop& loop = foundation::RunLoop::main();
    s.wake_pending.store(false);
    loop.runInMode(foundation::kRunLoopDefaultMode, 0, false);
    if (!s.live) {
        return;
    }
    double timeout = seconds;
    if (std::optional<double> next = loop.nextTimerDeadline()) {
        timeout = std::min(timeout, std::max(0.0, *next - loop.clock()->now()));
    }
    // Set before looking at the queue: a task posted after the look wakes the wait.
    s.waiting.store(true);
    if (loop.hasQueuedTasks()) {
        s.waiting.store(false);
        return;
    }
    SDL_Event event;
    int ms = static_cast<int>(std::ceil(timeout * 1000));
    int got = ms > 0 ? SDL_WaitEventTimeout(&event, ms) : SDL_PollEvent(&event);
    s.waiting.store(false);
    // Events of the live windows never get here (the filter took them);
    // what does is the wake, or left over from a mirroring run.
    (void)got;
}

void LiveDisplay::wake() {
    State& s = state();
    if (!s.waiting.load() || s.wake_pending.exchange(true)) {
        return;
    }
    SDL_Event event;
    SDL_zero(event);
    event.type = kLiveWake;
    if (SDL_PushEvent(&event) < 0) {
        s.wake_pending.store(false);
    }
}

void LiveDisplay::setCloseHandler(std::function<void()> handler) {
    state().close_handler = std::move(handler);
}

uint32_t LiveDisplay::sdlWindowIdOf(const Window* window) {
    for (auto& host : state().hosts) {
        if (host->window().get() == window) {
            return host->sdlWindowId();
        }
    }
    return 0;
}

}  // namespace uikit
