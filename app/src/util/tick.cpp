#include "util/tick.h"

#include <time.h>

#include "thread_exit.h"

vl_tick vl_tick_now(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        // Nothing sensible can follow without a clock; as the program's
        // abort does, end only this thread.
        adb_end_calling_thread(134);
    }
    return VL_TICK_FROM_SEC(ts.tv_sec) + ts.tv_nsec / 1000;
}
