#include "quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <SDL2/SDL_events.h>

#include "util/log.h"

namespace {

// How often a quit is offered again while no run takes SDL events.
constexpr long kOfferAgainNs = 10 * 1000 * 1000;

sigset_t quit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

bool push_quit() {
    SDL_Event event = {};
    event.type = SDL_QUIT;
    return SDL_PushEvent(&event) == 1;
}

// The signal's own action, now: the program ends as if nothing had taken it.
[[noreturn]] void end_by_signal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    // Not reached: the default action of both signals ends the process.
    _exit(128 + sig);
}

void* take_quit_signals(void*) {
    const sigset_t signals = quit_signals();
    bool asked = false;
    bool handed_over = false;
    for (;;) {
        int sig;
        if (asked && !handed_over) {
            const struct timespec offer_again = {0, kOfferAgainNs};
            sig = sigtimedwait(&signals, nullptr, &offer_again);
        } else {
            sig = sigwaitinfo(&signals, nullptr);
        }
        if (sig > 0) {
            if (asked) {
                end_by_signal(sig);
            }
            asked = true;
        }
        if (asked && !handed_over) {
            // Refused while SDL's events are not up: before the run, or
            // after it (the program then ends anyway).
            handed_over = push_quit();
        }
    }
    return nullptr;
}

}  // namespace

bool vl_quit_on_signals(void) {
    sigset_t signals = quit_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, take_quit_signals, nullptr) != 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        LOGE("Could not start the signal thread");
        return false;
    }
    pthread_detach(thread);
    pthread_setname_np(thread, "quit-signals");
    return true;
}
