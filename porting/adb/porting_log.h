#pragma once

// The printf-style log routine the zip reader calls for its messages: the
// formatted text goes to standard output as it is (no newline added);
// priority and tag are ignored. Returns what vprintf returned.
extern "C" int porting_log_print(int priority, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
