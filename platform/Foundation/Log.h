#pragma once

#include <string>

namespace foundation {

// The app's log call: one line on standard error (wherever it points at the
// time, such as the app's log file) in the form
//   "2024-05-01 13:45:07.123 vistle[4711:4712] text"
// written with a single write, so lines of different threads never mix.
// A trailing newline is added when the text has none.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogText(const std::string& text);

}  // namespace foundation
