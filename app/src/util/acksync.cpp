/*
 * Lets a waiter block until the acknowledged sequence stored by vl_acksync_ack reaches a target,
 * until a deadline passes, or until vl_acksync_interrupt is called. All state is guarded by one
 * mutex, and each change signals the condition.
 */
#include "util/acksync.h"

bool vl_acksync_init(vl_acksync* as) {
    if (!vl_mutex_init(&as->mutex)) {
        return false;
    }
    if (!vl_cond_init(&as->cond)) {
        vl_mutex_destroy(&as->mutex);
        return false;
    }
    as->stopped = false;
    as->ack = VL_SEQUENCE_INVALID;
    return true;
}

void vl_acksync_destroy(vl_acksync* as) {
    vl_cond_destroy(&as->cond);
    vl_mutex_destroy(&as->mutex);
}

void vl_acksync_ack(vl_acksync* as, uint64_t sequence) {
    vl_mutex_lock(&as->mutex);
    as->ack = sequence;
    vl_cond_signal(&as->cond);
    vl_mutex_unlock(&as->mutex);
}

enum vl_acksync_wait_result vl_acksync_wait(vl_acksync* as, uint64_t ack, vl_tick deadline) {
    vl_mutex_lock(&as->mutex);
    bool timed_out = false;
    while (!as->stopped && as->ack < ack && !timed_out) {
        // A false return from the timed wait counts as a timeout only once the clock has passed
        // the deadline; otherwise the loop rechecks the state and waits again.
        timed_out = !vl_cond_timedwait(&as->cond, &as->mutex, deadline) &&
                    vl_tick_now() >= deadline;
    }
    // Interruption takes precedence, even when the target was also reached.
    enum vl_acksync_wait_result result = as->stopped     ? VL_ACKSYNC_WAIT_INTR
                                         : as->ack >= ack ? VL_ACKSYNC_WAIT_OK
                                                          : VL_ACKSYNC_WAIT_TIMEOUT;
    vl_mutex_unlock(&as->mutex);
    return result;
}

void vl_acksync_interrupt(vl_acksync* as) {
    vl_mutex_lock(&as->mutex);
    as->stopped = true;
    vl_cond_signal(&as->cond);
    vl_mutex_unlock(&as->mutex);
}
