#pragma once

#include <stdint.h>

// A 48-bit linear congruential generator, seeded from the tick.
typedef struct vl_rand {
    unsigned short xsubi[3];
} vl_rand;

void vl_rand_init(vl_rand* rand);
uint32_t vl_rand_u32(vl_rand* rand);
