#pragma once

#include <string>

namespace foundation {

// The app's log call: one line on standard error (wherever it points at the
// time, such as the app's log file) in the form
//   "2024-05-01 13:45:07.123 vistle[4711:4712] text"
// written with a single write, so lines of different threads never mix.
// A trailing newline is added when the text has none; every other control
// character in the text is written escaped ("\n", "\x1b"), so that no value
// logged can forge a line of its own.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogText(const std::string& text);

// `text` with its control characters (below 0x20, and 0x7f) written as
// "\n", "\r", "\t" or "\xNN"; every other byte as it is.
std::string EscapeControlCharacters(const std::string& text);

}  // namespace foundation
