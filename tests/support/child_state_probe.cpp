// A program that reports the process state it started with to the file
// $VISTLE_PROBE_REPORT, on one line: the signals blocked, SIGPIPE's
// disposition and its descriptors above standard error, as
// "blocked=<count> sigpipe=<default|ignored|handled> fds=<list>".
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

int main() {
    const char* report = getenv("VISTLE_PROBE_REPORT");
    if (!report) return 2;

    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    int blocked = 0;
    for (int signal = 1; signal < SIGRTMIN; ++signal) blocked += sigismember(&mask, signal) == 1;

    struct sigaction pipe_action = {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    const char* sigpipe = pipe_action.sa_handler == SIG_DFL   ? "default"
                          : pipe_action.sa_handler == SIG_IGN ? "ignored"
                                                              : "handled";

    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            int fd = atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) fds.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    std::string list;
    for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);

    // Written aside and renamed, so that a reader never sees half of it.
    std::string partial = std::string(report) + ".partial";
    FILE* out = fopen(partial.c_str(), "we");
    if (!out) return 3;
    fprintf(out, "blocked=%d sigpipe=%s fds=%s\n", blocked, sigpipe, list.c_str());
    fclose(out);
    return rename(partial.c_str(), report) == 0 ? 0 : 4;
}
