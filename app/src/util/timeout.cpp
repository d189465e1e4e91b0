/*
 * Runs a thread that waits under the mutex until the deadline passes or vl_timeout_stop sets
 * stopped. It then calls on_timeout on that thread, outside the lock. Calls go init, start,
 * optionally stop, join, then destroy, since destroy frees the mutex and condition the thread
 * waits on.
 */
#include "util/timeout.h"

#include "util/log.h"

bool vl_timeout_init(vl_timeout* timeout) {
    if (!vl_mutex_init(&timeout->mutex)) {
        return false;
    }
    if (!vl_cond_init(&timeout->cond)) {
        vl_mutex_destroy(&timeout->mutex);
        return false;
    }
    // Only init clears stopped; start leaves it as it was.
    timeout->stopped = false;
    return true;
}

void vl_timeout_destroy(vl_timeout* timeout) {
    vl_cond_destroy(&timeout->cond);
    vl_mutex_destroy(&timeout->mutex);
}

static int timeout_loop(void* userdata) {
    vl_timeout* timeout = (vl_timeout*)userdata;
    vl_mutex_lock(&timeout->mutex);
    while (!timeout->stopped) {
        // Rechecked after every wake, since a wake-up may come before the deadline.
        if (vl_tick_now() >= timeout->deadline) {
            break;
        }
        vl_cond_timedwait(&timeout->cond, &timeout->mutex, timeout->deadline);
    }
    vl_mutex_unlock(&timeout->mutex);
    timeout->cbs->on_timeout(timeout, timeout->cbs_userdata);
    return 0;
}

bool vl_timeout_start(vl_timeout* timeout, vl_tick deadline, const struct vl_timeout_callbacks* cbs,
                      void* cbs_userdata) {
    // Set before the thread starts: the loop reads them without the lock.
    timeout->deadline = deadline;
    timeout->cbs = cbs;
    timeout->cbs_userdata = cbs_userdata;
    if (!vl_thread_create(&timeout->thread, timeout_loop, "vistle-timeout", timeout)) {
        LOGE("Timeout: could not start thread");
        return false;
    }
    return true;
}

void vl_timeout_stop(vl_timeout* timeout) {
    vl_mutex_lock(&timeout->mutex);
    timeout->stopped = true;
    vl_cond_signal(&timeout->cond);
    vl_mutex_unlock(&timeout->mutex);
}

void vl_timeout_join(vl_timeout* timeout) {
    vl_thread_join(&timeout->thread, NULL);
}
