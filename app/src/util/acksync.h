#pragma once

// Acknowledgement synchroniser: one thread records the latest acknowledged
// sequence number, another waits for a given one.

#include <stdbool.h>
#include <stdint.h>

#include "util/thread.h"
#include "util/tick.h"

#define VL_SEQUENCE_INVALID 0

typedef struct vl_acksync {
    vl_mutex mutex;
    vl_cond cond;
    bool stopped;
    uint64_t ack;
} vl_acksync;

enum vl_acksync_wait_result {
    VL_ACKSYNC_WAIT_OK,        // the sequence was acknowledged
    VL_ACKSYNC_WAIT_TIMEOUT,
    VL_ACKSYNC_WAIT_INTR,      // stopped by vl_acksync_interrupt
};

bool vl_acksync_init(vl_acksync* as);
void vl_acksync_destroy(vl_acksync* as);
void vl_acksync_ack(vl_acksync* as, uint64_t sequence);
enum vl_acksync_wait_result vl_acksync_wait(vl_acksync* as, uint64_t ack, vl_tick deadline);
void vl_acksync_interrupt(vl_acksync* as);
