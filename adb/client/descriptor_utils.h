#pragma once

// Small descriptor helpers of the maintenance commands and the block
// server's command line.

#include <stddef.h>
#include <sys/types.h>

// open(2) and creat-style open, retried while interrupted, then marked
// close-on-exec. The descriptor, or -1 with errno set.
int open_cloexec(const char* path, int flags);
int create_cloexec(const char* path, mode_t mode);

// Sets the close-on-exec flag unless it is already set or the flags cannot
// be read.
void set_close_on_exec(int fd);

// True when the number is above 2 and names an open descriptor.
bool is_open_descriptor(int fd);

// Descriptors are sockets as they are here: returned unchanged.
int adb_register_socket(int fd);

// Writes count zero bytes in one write, retried while interrupted. A failed
// write is not reported.
void write_zeros(size_t count, int fd);
