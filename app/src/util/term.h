#pragma once

#include <stdbool.h>

// The terminal size of standard output; either out pointer may be NULL.
bool vl_term_get_size(unsigned* rows, unsigned* cols);
