#pragma once

// The interruptor: lets one thread abort another's blocking socket call or
// running adb command. Registration and interruption are atomic with respect
// to each other, so a registered call always wakes, and a call registered
// after the interruption fails at once.

#include <stdbool.h>

#include "adb/process.h"
#include "util/net.h"
#include "util/thread.h"

typedef struct vl_intr {
    vl_mutex mutex;
    vl_socket socket;  // VL_SOCKET_NONE when none
    vl_pid process;    // VL_PROCESS_NONE when none
    bool interrupted;  // once set, never cleared
} vl_intr;

bool vl_intr_init(vl_intr* intr);
void vl_intr_destroy(vl_intr* intr);

// Store the value unless interrupted; false (nothing stored) when interrupted.
bool vl_intr_set_socket(vl_intr* intr, vl_socket sock);
bool vl_intr_set_process(vl_intr* intr, vl_pid pid);

void vl_intr_interrupt(vl_intr* intr);

bool vl_intr_is_interrupted(vl_intr* intr);
