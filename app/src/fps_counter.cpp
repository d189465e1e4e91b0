/*
 * Counts rendered and skipped frames per one-second interval and logs them from a worker thread.
 * Start resets the counts, sets the next deadline one interval ahead and creates the thread on
 * first use. Stop only clears the started flag, and the thread goes back to waiting for a start.
 * Frame calls and the thread both close an expired interval through check_interval_expired under
 * the mutex, so whichever sees it first logs it. Interrupt then join end the thread, and destroy
 * comes after.
 */
#include "fps_counter.h"

#include "util/log.h"

#define FPS_COUNTER_INTERVAL VL_TICK_FROM_SEC(1)

bool vl_fps_counter_init(struct vl_fps_counter* counter) {
    if (!vl_mutex_init(&counter->mutex)) {
        return false;
    }
    if (!vl_cond_init(&counter->state_cond)) {
        vl_mutex_destroy(&counter->mutex);
        return false;
    }
    counter->thread_started = false;
    counter->started.store(false);
    counter->interrupted = false;
    counter->next_timestamp = 0;
    counter->nr_rendered = 0;
    counter->nr_skipped = 0;
    // Every deadline is read through this pointer, except the real-clock base of the timed wait.
    counter->now = vl_tick_now;
    return true;
}

void vl_fps_counter_destroy(struct vl_fps_counter* counter) {
    vl_cond_destroy(&counter->state_cond);
    vl_mutex_destroy(&counter->mutex);
}

static bool is_started(struct vl_fps_counter* counter) {
    return counter->started.load();
}

static void set_started(struct vl_fps_counter* counter, bool started) {
    counter->started.store(started);
}

// Called with the mutex held.
static void display_fps(struct vl_fps_counter* counter) {
    // With a one-second interval the factor is 1, so this is the frame count of the interval just
    // ended.
    unsigned rendered_per_sec = counter->nr_rendered * VL_TICK_FROM_SEC(1) / FPS_COUNTER_INTERVAL;
    if (counter->nr_skipped) {
        LOGI("%u fps (+%u frames skipped)", rendered_per_sec, counter->nr_skipped);
    } else {
        LOGI("%u fps", rendered_per_sec);
    }
}

// Called with the mutex held.
static void check_interval_expired(struct vl_fps_counter* counter, vl_tick now) {
    if (now < counter->next_timestamp) {
        return;
    }
    display_fps(counter);
    counter->nr_rendered = 0;
    counter->nr_skipped = 0;
    // Land on the 1-second grid after now, however long the silence was.
    unsigned elapsed_slices = (now - counter->next_timestamp) / FPS_COUNTER_INTERVAL + 1;
    counter->next_timestamp += FPS_COUNTER_INTERVAL * elapsed_slices;
}

static int run_fps_counter(void* data) {
    struct vl_fps_counter* counter = static_cast<struct vl_fps_counter*>(data);
    vl_mutex_lock(&counter->mutex);
    // The outer loop alternates between waiting for a start and ticking while started, until
    // interrupted.
    while (!counter->interrupted) {
        while (!counter->interrupted && !is_started(counter)) {
            vl_cond_wait(&counter->state_cond, &counter->mutex);
        }
        while (!counter->interrupted && is_started(counter)) {
            vl_tick now = counter->now();
            check_interval_expired(counter, now);
            // The clock may be a test's: wait for the time it says is left.
            vl_tick left = counter->next_timestamp - now;
            // left is always positive here, since check_interval_expired has just moved the
            // deadline past now; a stop or interrupt signal ends the wait early.
            vl_cond_timedwait(&counter->state_cond, &counter->mutex, vl_tick_now() + left);
        }
    }
    vl_mutex_unlock(&counter->mutex);
    return 0;
}

bool vl_fps_counter_start(struct vl_fps_counter* counter) {
    vl_mutex_lock(&counter->mutex);
    counter->interrupted = false;
    // Each start begins a fresh interval, so counts left from before a stop are dropped without
    // being logged.
    counter->next_timestamp = counter->now() + FPS_COUNTER_INTERVAL;
    counter->nr_rendered = 0;
    counter->nr_skipped = 0;
    // Under the mutex, so the thread cannot miss the signal between testing
    // the flag and waiting.
    set_started(counter, true);
    vl_cond_signal(&counter->state_cond);
    vl_mutex_unlock(&counter->mutex);

    // The thread is created only on the first start; later starts just wake it through the signal
    // above.
    if (!counter->thread_started) {
        if (!vl_thread_create(&counter->thread, run_fps_counter, "vistle-fps", counter)) {
            LOGE("Could not start FPS counter thread");
            // Clearing the flag stops frame calls from counting when no thread exists to log them.
            set_started(counter, false);
            return false;
        }
        counter->thread_started = true;
    }

    LOGI("FPS counter started");
    return true;
}

void vl_fps_counter_stop(struct vl_fps_counter* counter) {
    vl_mutex_lock(&counter->mutex);
    // The counts are left as they are and never logged; the next start resets them.
    set_started(counter, false);
    vl_cond_signal(&counter->state_cond);
    vl_mutex_unlock(&counter->mutex);
    LOGI("FPS counter stopped");
}

bool vl_fps_counter_is_started(struct vl_fps_counter* counter) {
    return is_started(counter);
}

void vl_fps_counter_interrupt(struct vl_fps_counter* counter) {
    if (!counter->thread_started) {
        return;
    }
    vl_mutex_lock(&counter->mutex);
    counter->interrupted = true;
    vl_cond_signal(&counter->state_cond);
    vl_mutex_unlock(&counter->mutex);
}

void vl_fps_counter_join(struct vl_fps_counter* counter) {
    if (counter->thread_started) {
        vl_thread_join(&counter->thread, nullptr);
    }
}

static void add_frame(struct vl_fps_counter* counter, unsigned* count) {
    // Read without the lock, so frames cost no locking while stopped.
    if (!is_started(counter)) {
        return;
    }
    vl_mutex_lock(&counter->mutex);
    // Closing an expired interval before counting puts this frame into the new interval rather
    // than the one being logged.
    check_interval_expired(counter, counter->now());
    ++*count;
    vl_mutex_unlock(&counter->mutex);
}

void vl_fps_counter_add_rendered_frame(struct vl_fps_counter* counter) {
    add_frame(counter, &counter->nr_rendered);
}

void vl_fps_counter_add_skipped_frame(struct vl_fps_counter* counter) {
    add_frame(counter, &counter->nr_skipped);
}
