/*
 * Allocates arrays after checking count times size with the compiler's overflow builtin; an
 * overflowing product fails with ENOMEM rather than allocating a short block.
 */
#include "util/memory.h"

#include <errno.h>
#include <stdlib.h>

void* vl_allocarray(size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return NULL;
    }
    return malloc(bytes);
}

void* vl_reallocarray(void* ptr, size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(ptr, bytes);
}
