/*
 * Acts as user nobody in three ways: the calling process itself, a forked child running a
 * function, or a shell command prefixed with setpriv.
 */
#include "support/as_nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

bool become_nobody() {
    // Supplementary groups and gid come first, because once the uid is nobody they can no longer
    // be changed.
    return setgroups(0, nullptr) == 0 && setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
           setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0;
}

int run_as_nobody(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        if (!become_nobody()) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string as_nobody_command(const std::string& command) {
    return "setpriv --reuid=" + std::to_string(kNobodyUid) + " --regid=" + std::to_string(kNobodyGid) +
           " --clear-groups " + command;
}
