/*
 * Wraps SDL threads, mutexes and condition variables in small structs that hold the SDL handle.
 * Creation failures are logged as out of memory and return false; the other calls go straight to
 * SDL. The timed wait turns the tick deadline, in microseconds, into SDL's millisecond timeout.
 */
#include "util/thread.h"

#include <SDL_thread.h>
#include <SDL_error.h>

#include "util/log.h"

bool vl_thread_create(vl_thread* thread, vl_thread_fn fn, const char* name, void* userdata) {
    SDL_Thread* sdl_thread = SDL_CreateThread(fn, name, userdata);
    if (!sdl_thread) {
        LOG_OOM();
        return false;
    }
    thread->thread = sdl_thread;
    return true;
}

void vl_thread_join(vl_thread* thread, int* status) {
    SDL_WaitThread(thread->thread, status);
}

// Any value outside the known ones falls back to the low priority.
static SDL_ThreadPriority to_sdl_priority(enum vl_thread_priority priority) {
    switch (priority) {
        case VL_THREAD_PRIORITY_NORMAL:
            return SDL_THREAD_PRIORITY_NORMAL;
        case VL_THREAD_PRIORITY_HIGH:
            return SDL_THREAD_PRIORITY_HIGH;
        case VL_THREAD_PRIORITY_TIME_CRITICAL:
            return SDL_THREAD_PRIORITY_TIME_CRITICAL;
        case VL_THREAD_PRIORITY_LOW:
        default:
            return SDL_THREAD_PRIORITY_LOW;
    }
}

bool vl_thread_set_priority(enum vl_thread_priority priority) {
    if (SDL_SetThreadPriority(to_sdl_priority(priority)) != 0) {
        LOGD("Could not set thread priority: %s", SDL_GetError());
        return false;
    }
    return true;
}

bool vl_mutex_init(vl_mutex* mutex) {
    SDL_mutex* sdl_mutex = SDL_CreateMutex();
    if (!sdl_mutex) {
        LOG_OOM();
        return false;
    }
    mutex->mutex = sdl_mutex;
    return true;
}

void vl_mutex_destroy(vl_mutex* mutex) {
    SDL_DestroyMutex(mutex->mutex);
}

void vl_mutex_lock(vl_mutex* mutex) {
    SDL_LockMutex(mutex->mutex);
}

void vl_mutex_unlock(vl_mutex* mutex) {
    SDL_UnlockMutex(mutex->mutex);
}

bool vl_cond_init(vl_cond* cond) {
    SDL_cond* sdl_cond = SDL_CreateCond();
    if (!sdl_cond) {
        LOG_OOM();
        return false;
    }
    cond->cond = sdl_cond;
    return true;
}

void vl_cond_destroy(vl_cond* cond) {
    SDL_DestroyCond(cond->cond);
}

void vl_cond_wait(vl_cond* cond, vl_mutex* mutex) {
    SDL_CondWait(cond->cond, mutex->mutex);
}

bool vl_cond_timedwait(vl_cond* cond, vl_mutex* mutex, vl_tick deadline) {
    vl_tick now = vl_tick_now();
    if (deadline <= now) {
        return false;
    }
    // Round up, so that a wake-up never comes before the deadline.
    vl_tick ms = (deadline - now + 999) / 1000;
    // SDL takes a 32-bit millisecond count, so a far deadline is clamped to the longest wait
    // instead of wrapping. With 1500 us left, (1500 + 999) / 1000 gives a wait of 2 ms.
    if (ms > (vl_tick)UINT32_MAX) {
        ms = UINT32_MAX;
    }
    // SDL returns 0 when signalled and nonzero on a timeout or an error; both of these give false.
    return SDL_CondWaitTimeout(cond->cond, mutex->mutex, (Uint32)ms) == 0;
}

void vl_cond_signal(vl_cond* cond) {
    SDL_CondSignal(cond->cond);
}

void vl_cond_broadcast(vl_cond* cond) {
    SDL_CondBroadcast(cond->cond);
}
