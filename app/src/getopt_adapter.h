#ifndef VL_GETOPT_ADAPTER_H
#define VL_GETOPT_ADAPTER_H

#include <getopt.h>
#include <stddef.h>

#include "cli_table.h"

// The option table in the two forms that getopt_long takes.
struct vl_getopt_adapter {
    char* optstring;
    struct option* longopts;
};

bool vl_getopt_adapter_init(struct vl_getopt_adapter* adapter, const struct vl_option* options,
                            size_t count);
void vl_getopt_adapter_destroy(struct vl_getopt_adapter* adapter);

// The short-option string: each letter, then ':' for a required argument
// and '::' for an optional one. Null when out of memory.
char* vl_getopt_adapter_create_optstring(const struct vl_option* options, size_t count);

// One entry per row with a long name, then a zeroed terminator. Null when
// out of memory.
struct option* vl_getopt_adapter_create_longopts(const struct vl_option* options, size_t count);

#endif
