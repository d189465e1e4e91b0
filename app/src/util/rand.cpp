/*
 * Seeds jrand48's 48-bit state from the low 48 bits of the current tick and draws 32-bit values
 * from it.
 */
#include "util/rand.h"

#include <stdlib.h>

#include "util/tick.h"

void vl_rand_init(vl_rand* rand) {
    vl_tick seed = vl_tick_now();
    rand->xsubi[0] = (unsigned short)(seed >> 32);
    rand->xsubi[1] = (unsigned short)(seed >> 16);
    rand->xsubi[2] = (unsigned short)seed;
}

uint32_t vl_rand_u32(vl_rand* rand) {
    return (uint32_t)jrand48(rand->xsubi);
}
