#pragma once

// Threads, mutexes and condition variables of the client, over SDL's.

#include <stdbool.h>

#include "util/tick.h"

struct SDL_Thread;
struct SDL_mutex;
struct SDL_cond;

typedef int (*vl_thread_fn)(void* userdata);

typedef struct vl_thread {
    struct SDL_Thread* thread;
} vl_thread;

// SDL creates its mutexes recursive.
typedef struct vl_mutex {
    struct SDL_mutex* mutex;
} vl_mutex;

typedef struct vl_cond {
    struct SDL_cond* cond;
} vl_cond;

enum vl_thread_priority {
    VL_THREAD_PRIORITY_LOW,
    VL_THREAD_PRIORITY_NORMAL,
    VL_THREAD_PRIORITY_HIGH,
    VL_THREAD_PRIORITY_TIME_CRITICAL,
};

// Every client thread is named "vistle-...".
bool vl_thread_create(vl_thread* thread, vl_thread_fn fn, const char* name, void* userdata);
void vl_thread_join(vl_thread* thread, int* status);
// For the calling thread; false (logged at debug level) when refused.
bool vl_thread_set_priority(enum vl_thread_priority priority);

bool vl_mutex_init(vl_mutex* mutex);
void vl_mutex_destroy(vl_mutex* mutex);
void vl_mutex_lock(vl_mutex* mutex);
void vl_mutex_unlock(vl_mutex* mutex);

bool vl_cond_init(vl_cond* cond);
void vl_cond_destroy(vl_cond* cond);
void vl_cond_wait(vl_cond* cond, vl_mutex* mutex);
// True only when woken by a signal before the deadline; false at once when
// the deadline is not in the future. Fractions of a millisecond round up.
bool vl_cond_timedwait(vl_cond* cond, vl_mutex* mutex, vl_tick deadline);
void vl_cond_signal(vl_cond* cond);
void vl_cond_broadcast(vl_cond* cond);
