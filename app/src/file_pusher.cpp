/*
 * Runs dropped-file requests on one worker thread that the first request starts. Requests go into
 * a growable ring under the mutex. The worker sleeps on the condition while the ring is empty,
 * then takes the oldest request and runs its install or push outside the lock. Stop sets the flag
 * and interrupts the running adb command, join waits for the thread, and destroy then frees any
 * requests left in the ring, so the calls go init, requests, stop, join, destroy.
 */
#include "file_pusher.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "adb/adb.h"
#include "util/log.h"

static void queue_destroy(struct vl_file_pusher *fp) {
    // Walks the live entries from the oldest, wrapping at cap, and frees each owned file name;
    // with cap 0 the size is 0, so the modulo is never reached.
    while (fp->queue.size) {
        free(fp->queue.data[fp->queue.origin].file);
        fp->queue.origin = (fp->queue.origin + 1) % fp->queue.cap;
        --fp->queue.size;
    }
    free(fp->queue.data);
}

// Grows the ring to cap + cap / 2 (at least 10), keeping the order.
static bool queue_grow(struct vl_file_pusher *fp) {
    // Growth happens only when the ring is full; example: cap 0 gives 0, raised to 10, then 10
    // gives 15 and 15 gives 22.
    size_t cap = fp->queue.cap + fp->queue.cap / 2;
    if (cap < 10) {
        cap = 10;
    }
    struct vl_file_pusher_request *data =
        (struct vl_file_pusher_request *) calloc(cap, sizeof(*data));
    if (!data) {
        return false;
    }
    // Unwraps the ring into the new array: with cap 10, origin 8 and size 10, old slots 8, 9, 0
    // through 7 become new slots 0 through 9, which is why origin can reset to 0.
    for (size_t i = 0; i < fp->queue.size; ++i) {
        data[i] = fp->queue.data[(fp->queue.origin + i) % fp->queue.cap];
    }
    free(fp->queue.data);
    fp->queue.data = data;
    fp->queue.cap = cap;
    fp->queue.origin = 0;
    return true;
}

bool vl_file_pusher_init(struct vl_file_pusher *fp, const char *serial, const char *push_target) {
    assert(serial);

    // The ring starts empty with no storage; the first request allocates it through queue_grow.
    fp->queue.cap = 0;
    fp->queue.origin = 0;
    fp->queue.size = 0;
    fp->queue.data = NULL;

    if (!vl_mutex_init(&fp->mutex)) {
        return false;
    }

    if (!vl_cond_init(&fp->event_cond)) {
        goto error_destroy_mutex;
    }

    if (!vl_intr_init(&fp->intr)) {
        goto error_destroy_cond;
    }

    fp->serial = strdup(serial);
    if (!fp->serial) {
        LOG_OOM();
        goto error_destroy_intr;
    }

    fp->stopped = false;
    fp->thread_started = false;
    // The pointer is kept, not copied, so a caller's push_target must outlive the pusher.
    fp->push_target = push_target ? push_target : VL_FILE_PUSHER_DEFAULT_PUSH_TARGET;
    return true;

// Each label undoes only the steps that succeeded before the jump, in reverse order of setup.
error_destroy_intr:
    vl_intr_destroy(&fp->intr);
error_destroy_cond:
    vl_cond_destroy(&fp->event_cond);
error_destroy_mutex:
    vl_mutex_destroy(&fp->mutex);
    return false;
}

void vl_file_pusher_destroy(struct vl_file_pusher *fp) {
    vl_cond_destroy(&fp->event_cond);
    vl_mutex_destroy(&fp->mutex);
    vl_intr_destroy(&fp->intr);
    free(fp->serial);
    queue_destroy(fp);
}

static void process_request(struct vl_file_pusher *fp, const struct vl_file_pusher_request *req) {
    // Any action other than install is treated as a push into push_target.
    if (req->action == VL_FILE_PUSHER_ACTION_INSTALL) {
        LOGI("Installing %s...", req->file);
        if (vl_adb_install(&fp->intr, fp->serial, req->file, 0)) {
            LOGI("%s successfully installed", req->file);
        } else {
            LOGE("Failed to install %s", req->file);
        }
    } else {
        LOGI("Pushing %s...", req->file);
        if (vl_adb_push(&fp->intr, fp->serial, req->file, fp->push_target, 0)) {
            LOGI("%s successfully pushed to %s", req->file, fp->push_target);
        } else {
            LOGE("Failed to push %s to %s", req->file, fp->push_target);
        }
    }
}

static int run_file_pusher(void *data) {
    struct vl_file_pusher *fp = (struct vl_file_pusher *) data;

    for (;;) {
        vl_mutex_lock(&fp->mutex);
        // Looping around the wait sends a wakeup with nothing queued and no stop back to sleep.
        while (!fp->stopped && !fp->queue.size) {
            vl_cond_wait(&fp->event_cond, &fp->mutex);
        }
        if (fp->stopped) {
            // Requests still queued are freed by vl_file_pusher_destroy.
            vl_mutex_unlock(&fp->mutex);
            break;
        }
        // The request is copied out and its slot released before unlocking, so from here the
        // worker alone owns the file name and frees it after the command.
        struct vl_file_pusher_request req = fp->queue.data[fp->queue.origin];
        fp->queue.origin = (fp->queue.origin + 1) % fp->queue.cap;
        --fp->queue.size;
        vl_mutex_unlock(&fp->mutex);

        // The command runs outside the lock: requests keep queueing, and a
        // stop interrupts it through the interruptor.
        process_request(fp, &req);
        free(req.file);
    }
    return 0;
}

static bool start(struct vl_file_pusher *fp) {
    LOGD("Starting file_pusher thread");

    bool ok = vl_thread_create(&fp->thread, run_file_pusher, "vistle-file", fp);
    if (!ok) {
        LOGE("Could not start file_pusher thread");
        return false;
    }
    return true;
}

bool vl_file_pusher_request(struct vl_file_pusher *fp, enum vl_file_pusher_action action, char *file) {
    // Start the thread on first use (the thread is only started when needed).
    if (!fp->thread_started) {
        if (!start(fp)) {
            return false;
        }
        fp->thread_started = true;
    }

    LOGI("Request to %s %s", action == VL_FILE_PUSHER_ACTION_INSTALL ? "install" : "push", file);

    vl_mutex_lock(&fp->mutex);
    // The worker waits only while the ring is empty, so only a request landing in an empty ring
    // needs the signal.
    bool was_empty = fp->queue.size == 0;
    // A failed grow leaves the ring untouched and the file with the caller.
    if (fp->queue.size == fp->queue.cap && !queue_grow(fp)) {
        vl_mutex_unlock(&fp->mutex);
        LOG_OOM();
        return false;
    }
    // The new slot is the one just past the newest entry; example: origin 8, size 1, cap 10 gives
    // slot 9.
    size_t index = (fp->queue.origin + fp->queue.size) % fp->queue.cap;
    fp->queue.data[index].action = action;
    fp->queue.data[index].file = file;
    ++fp->queue.size;
    if (was_empty) {
        vl_cond_signal(&fp->event_cond);
    }
    vl_mutex_unlock(&fp->mutex);
    return true;
}

void vl_file_pusher_stop(struct vl_file_pusher *fp) {
    if (fp->thread_started) {
        vl_mutex_lock(&fp->mutex);
        // Setting the flag under the mutex keeps the worker from missing it between its test and
        // its wait.
        fp->stopped = true;
        vl_cond_signal(&fp->event_cond);
        // A running push or install ends early.
        vl_intr_interrupt(&fp->intr);
        vl_mutex_unlock(&fp->mutex);
    }
}

void vl_file_pusher_join(struct vl_file_pusher *fp) {
    if (fp->thread_started) {
        vl_thread_join(&fp->thread, NULL);
    }
}
