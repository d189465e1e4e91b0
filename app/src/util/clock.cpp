#include "util/clock.h"

#include <stdint.h>

// Device timestamps reach 62 bits: the arithmetic runs on 128 bits and the
// results are brought back into range, so no value a device sends overflows.
typedef __int128 vl_wide_tick;

static vl_tick clamp_tick(vl_wide_tick value) {
    if (value > INT64_MAX) {
        return INT64_MAX;
    }
    if (value < INT64_MIN) {
        return INT64_MIN;
    }
    return (vl_tick)value;
}

void vl_clock_init(vl_clock* clock) {
    clock->range = 0;
    clock->offset = 0;
}

void vl_clock_update(vl_clock* clock, vl_tick system, vl_tick stream) {
    if (clock->range < VL_CLOCK_RANGE) {
        ++clock->range;
    }
    vl_wide_tick range = clock->range;
    vl_wide_tick difference = (vl_wide_tick)system - stream;
    clock->offset = clamp_tick(((range - 1) * clock->offset + difference) / range);
}

vl_tick vl_clock_to_system_time(vl_clock* clock, vl_tick stream) {
    return clamp_tick((vl_wide_tick)stream + clock->offset);
}
