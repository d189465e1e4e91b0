#pragma once

// A running average over the last `range` points (approximately: once full,
// each new point weighs 1/range).

#include <stdint.h>

struct vl_average {
    float avg;
    uint32_t range;
    uint32_t count;
};

void vl_average_init(struct vl_average* avg, uint32_t range);
void vl_average_push(struct vl_average* avg, float value);
float vl_average_get(const struct vl_average* avg);
