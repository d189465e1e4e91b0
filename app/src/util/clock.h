#pragma once

// Stream clock: the offset between system time and stream time, averaged
// over the last (at most 32) points.

#include "util/tick.h"

#define VL_CLOCK_RANGE 32

typedef struct vl_clock {
    unsigned range;
    vl_tick offset;  // system time minus stream time
} vl_clock;

void vl_clock_init(vl_clock* clock);
void vl_clock_update(vl_clock* clock, vl_tick system, vl_tick stream);
vl_tick vl_clock_to_system_time(vl_clock* clock, vl_tick stream);
