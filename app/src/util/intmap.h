/*
 * Fixed tables mapping signed 32-bit keys to unsigned 32-bit values.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct vl_intmap_entry {
    int32_t key;
    uint32_t value;
} vl_intmap_entry;

// The first entry with the key, or NULL.
const vl_intmap_entry* vl_intmap_find_entry(const vl_intmap_entry entries[], size_t len,
                                            int32_t key);

// The length comes from sizeof, so ENTRIES must be an array, not a pointer.
#define VL_INTMAP_FIND_ENTRY(ENTRIES, KEY) \
    vl_intmap_find_entry(ENTRIES, sizeof(ENTRIES) / sizeof(ENTRIES[0]), KEY)
