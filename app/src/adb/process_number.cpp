#include "adb/process_number.h"

// Enough random tries to find a free number while few are taken; a fuller
// table is searched in turn.
#define VL_PROCESS_DRAW_TRIES 64

vl_pid vl_process_draw_free_number(uint32_t (*draw)(void), int count,
                                   bool (*taken)(vl_pid pid, void* userdata), void* userdata) {
    if (count <= 0) {
        return VL_PROCESS_NONE;
    }
    vl_pid drawn = 0;
    for (int i = 0; i < VL_PROCESS_DRAW_TRIES; ++i) {
        drawn = (vl_pid)(draw() % (uint32_t)count);
        if (!taken(drawn, userdata)) {
            return drawn;
        }
    }
    for (int i = 1; i < count; ++i) {
        vl_pid next = (drawn + i) % count;
        if (!taken(next, userdata)) {
            return next;
        }
    }
    return VL_PROCESS_NONE;
}
