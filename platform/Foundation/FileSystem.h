#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// Writes all of `data` to `fd`, going on after interruptions and short
// writes; false (with errno set) when a write fails.
bool writeAll(int fd, std::string_view data);

// Creates `path` and any missing parents with `mode` (less the umask);
// folders that already exist are left as they are.
bool createDirectories(const std::string& path, mode_t mode, std::string* error);

// The whole content of a file, or nothing with `error` set; `missing` (when
// given) tells a file that does not exist from one that could not be read.
std::optional<std::string> readFile(const std::string& path, std::string* error, bool* missing = nullptr);

// Replaces the file at `path` so that a reader, or the next start after a
// crash, finds either the old or the new content, never a mix: the content
// goes to a new file of `mode` beside it (never readable by others while it is
// written), is flushed to disk and renamed over `path`, then the folder is
// flushed.
bool writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode,
                         std::string* error);

}  // namespace foundation
