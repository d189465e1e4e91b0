#pragma once

// The draw of a free process number.

#include <stdbool.h>
#include <stdint.h>

#include "adb/process.h"

// A number from 0 to count - 1 that `taken` says is free, or VL_PROCESS_NONE
// when every one is taken. The number comes from `draw` (reduced modulo
// count); after a few draws that all hit taken numbers, the numbers after
// the last one drawn are tried in turn, so the draw always ends.
vl_pid vl_process_draw_free_number(uint32_t (*draw)(void), int count,
                                   bool (*taken)(vl_pid pid, void* userdata), void* userdata);
