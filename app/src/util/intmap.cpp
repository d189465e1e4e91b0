/*
 * Linear scan of a small key-value table, returning the first entry whose key matches.
 */
#include "util/intmap.h"

const vl_intmap_entry* vl_intmap_find_entry(const vl_intmap_entry entries[], size_t len,
                                            int32_t key) {
    for (size_t i = 0; i < len; ++i) {
        if (entries[i].key == key) {
            return &entries[i];
        }
    }
    return NULL;
}
