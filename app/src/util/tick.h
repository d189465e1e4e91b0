#pragma once

#include <stdint.h>

// The client's time unit: microseconds of the monotonic clock.
typedef int64_t vl_tick;

#define VL_TICK_FREQ 1000000
#define VL_TICK_FROM_SEC(sec) ((vl_tick)(sec) * 1000000)
#define VL_TICK_FROM_MS(ms) ((vl_tick)(ms) * 1000)
#define VL_TICK_FROM_US(us) ((vl_tick)(us))
#define VL_TICK_TO_SEC(tick) ((tick) / 1000000)
#define VL_TICK_TO_MS(tick) ((tick) / 1000)
#define VL_TICK_TO_US(tick) (tick)

// A failing monotonic clock ends the calling thread.
vl_tick vl_tick_now(void);
