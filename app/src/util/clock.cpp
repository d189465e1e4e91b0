#include "util/clock.h"

void vl_clock_init(vl_clock* clock) {
    clock->range = 0;
    clock->offset = 0;
}

void vl_clock_update(vl_clock* clock, vl_tick system, vl_tick stream) {
    if (clock->range < VL_CLOCK_RANGE) {
        ++clock->range;
    }
    vl_tick range = (vl_tick)clock->range;
    clock->offset = ((range - 1) * clock->offset + (system - stream)) / range;
}

vl_tick vl_clock_to_system_time(vl_clock* clock, vl_tick stream) {
    return stream + clock->offset;
}
