#pragma once

// Checks of the process state a started program gets: the caller spoils its
// own state the way the app's is (quit signals blocked, SIGPIPE ignored, a
// descriptor open without close-on-exec), starts the probe program
// (tests/support/child_state_probe.cpp) and reads what it saw.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// While it lives, the calling thread blocks SIGTERM and SIGUSR1, SIGPIPE is
// ignored, and a descriptor is open that is not close-on-exec.
class SpoiledProcessState {
  public:
    SpoiledProcessState() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, &mask_);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &pipe_);
        open_fd_ = open("/dev/null", O_RDONLY);
    }
    ~SpoiledProcessState() {
        close(open_fd_);
        sigaction(SIGPIPE, &pipe_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    SpoiledProcessState(const SpoiledProcessState&) = delete;
    SpoiledProcessState& operator=(const SpoiledProcessState&) = delete;

    int openDescriptor() const { return open_fd_; }

  private:
    sigset_t mask_;
    struct sigaction pipe_ = {};
    int open_fd_ = -1;
};

// The probe's report line (without its newline), waited for up to `timeout`;
// empty when none came.
inline std::string awaitProbeReport(const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line)) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}
