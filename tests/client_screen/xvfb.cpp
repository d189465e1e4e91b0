#include "xvfb.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts one server; its display number, or empty when it did not come up
// (the server is then reaped and `*pid` is -1).
static std::string startServer(pid_t* pid, std::string* error) {
    int fds[2];
    if (pipe(fds)) {
        *error = "pipe failed";
        return "";
    }
    *pid = fork();
    if (*pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        // -displayfd: the server picks a free display and writes its number.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (*pid < 0) {
        close(fds[0]);
        *error = "fork failed";
        return "";
    }
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    // Generous: a loaded machine starts the server slowly.
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
        *error = "Xvfb did not start (is the xvfb package installed?)";
    }
    return number;
}

Xvfb::Xvfb() {
    // Servers started at the same moment compile their keymap into the same
    // temporary file, and one of them may fail on it: such a start is tried
    // again.
    std::string number;
    for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
        number = startServer(&pid_, &error_);
    }
    if (number.empty()) {
        return;
    }
    error_.clear();
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}
