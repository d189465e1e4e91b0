/*
 * Passes the zip reader's log messages through vprintf to standard output, unchanged.
 */
#include "porting_log.h"

#include <stdarg.h>
#include <stdio.h>

extern "C" int porting_log_print(int /*priority*/, const char* /*tag*/, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int printed = vprintf(format, ap);
    va_end(ap);
    return printed;
}
