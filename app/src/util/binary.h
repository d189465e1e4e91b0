/*
 * Packs and unpacks 16-, 32- and 64-bit unsigned integers most significant byte first; the 64-bit
 * forms split into two 32-bit halves, with the high half at the lower address.
 */
#pragma once

// Big-endian integers in byte buffers, as the device-side server's streams
// and messages carry them.

#include <stdint.h>

static inline void vl_write16be(uint8_t* buf, uint16_t value) {
    // Storing into uint8_t keeps only the low 8 bits of each shift, so 0x1234 writes 0x12 and then
    // 0x34.
    buf[0] = value >> 8;
    buf[1] = value;
}

static inline void vl_write32be(uint8_t* buf, uint32_t value) {
    buf[0] = value >> 24;
    buf[1] = value >> 16;
    buf[2] = value >> 8;
    buf[3] = value;
}

static inline void vl_write64be(uint8_t* buf, uint64_t value) {
    vl_write32be(buf, value >> 32);
    vl_write32be(&buf[4], (uint32_t) value);
}

static inline uint16_t vl_read16be(const uint8_t* buf) {
    return (uint16_t) ((buf[0] << 8) | buf[1]);
}

static inline uint32_t vl_read32be(const uint8_t* buf) {
    return ((uint32_t) buf[0] << 24) | (buf[1] << 16) | (buf[2] << 8) | buf[3];
}

static inline uint64_t vl_read64be(const uint8_t* buf) {
    return ((uint64_t) vl_read32be(buf) << 32) | vl_read32be(&buf[4]);
}
