#pragma once

// Error numbers as Android devices send them, and their host equivalents.

#include <stddef.h>

struct ErrnoTableRow {
    const char* name;
    int wire_value;  // the numbering devices use
    int host_value;  // this platform's constant of the same name
};

constexpr size_t kErrnoTableSize = 20;

// Fixed at compile time, read without a lock.
extern const ErrnoTableRow errno_table[kErrnoTableSize];

// The host number for a number a device reported. A number that is not in
// the table is logged and becomes EIO.
int wire_errno_to_host(int wire_errno);
