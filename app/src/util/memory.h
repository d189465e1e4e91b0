#pragma once

#include <stddef.h>

// malloc/realloc of count * size; NULL with errno ENOMEM when the product
// overflows.
void* vl_allocarray(size_t count, size_t size);
void* vl_reallocarray(void* ptr, size_t count, size_t size);
