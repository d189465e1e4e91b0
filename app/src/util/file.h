#pragma once

// File look-ups.

#include <stdbool.h>

#define VL_PATH_SEPARATOR '/'

// The running executable's path (a new text), or NULL when unknown (callers
// then take their fallbacks).
char* vl_file_get_executable_path(void);

// The executable's folder joined with the name (a new text), or NULL.
char* vl_file_get_local_path(const char* name);

// True when a folder of PATH holds the name with the owner's execute bit.
bool vl_file_executable_exists(const char* name);

bool vl_file_is_regular(const char* path);
