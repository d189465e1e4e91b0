/*
 * Keeps a running mean that weighs the newest point 1/count, with count capped at range.
 */
#include "average.h"

#include <assert.h>
#include <math.h>

void vl_average_init(vl_average* avg, uint32_t range) {
    assert(range);
    avg->avg = 0;
    avg->range = range;
    avg->count = 0;
}

void vl_average_push(vl_average* avg, float value) {
    if (avg->count < avg->range) {
        ++avg->count;
    }
    assert(avg->count);
    // The new mean is ((count - 1) * avg + value) / count; pushing 3 then 6 gives 3, then 4.5.
    avg->avg = fmaf(static_cast<float>(avg->count - 1), avg->avg, value) / static_cast<float>(avg->count);
}

float vl_average_get(const vl_average* avg) {
    return avg->avg;
}
