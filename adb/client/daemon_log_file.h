#pragma once

// The server's log file. Its usual place is the temp folder, where every
// user may make files: another user may have put a file, or a link to one,
// at its name beforehand, to read what the server logs or to plant lines
// that the start-failure report would show this user. The file is used only
// when it is this user's own regular file with no other name.

#include <string>

// Opens path with flags (O_NOFOLLOW and O_CLOEXEC added; a file O_CREAT makes
// gets mode 0640) and returns the descriptor when the file passes the check
// above; otherwise -1, with *why_not saying why.
int open_own_log_file(const std::string& path, int flags, std::string* why_not);
