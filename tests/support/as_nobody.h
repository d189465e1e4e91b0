#pragma once

// The one way the tests act as another local user: the user nobody, with
// nobody's group and no supplementary groups. Needs root; callers skip
// their case when geteuid() != 0.

#include <sys/types.h>

#include <functional>
#include <string>

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// Makes the calling process nobody for good; false when it cannot. For a
// forked child that goes on with work of its own (holds pipes, reports back).
bool become_nobody();

// Runs `body` in a forked child that became nobody first; the child's exit
// status, 100 when it could not become nobody, -1 when it did not exit.
int run_as_nobody(const std::function<int()>& body);

// `command` prefixed so that the shell runs it as nobody (for popen/system).
std::string as_nobody_command(const std::string& command);
