#pragma once

#include <cstddef>
#include <string>

// Appends lines as the app logs them to `path` until at least `bytes` are
// written, most of them wider than the logs screen: words, numbers, and
// paths and hex that wrap inside a word (every third line holds one word
// wider than a line). Each line starts with a time stamp
// ("2026-12-15 15:40:19.352 vistle[677:680] adb connect code: <n>").
void appendLongLogLines(const std::string& path, size_t bytes);
