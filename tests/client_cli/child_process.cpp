/*
 * Runs a program with its standard streams on pipes or on a pseudo-terminal and collects its
 * output. Start and StartOnTerminal fork and exec, keeping the parent's ends in in_, out_fd_ and
 * err_fd_. ReadSome polls the open output descriptors, appends to out_ and err_, and closes each
 * one at end of stream. WaitForOutput and Finish loop over ReadSome, and Finish then reaps through
 * Running, which keeps the wait status in status_. The destructor closes what is left and kills
 * and reaps a child not yet reaped.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace {

// The pointers borrow argv's strings, which must outlive the execv call; they are built before
// fork.
std::vector<char*> ArgPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    // Every end is close-on-exec; dup2 gives the child's standard streams copies without the flag,
    // so after exec the child holds only those, and end of file arrives once it closes them.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) abort();
    std::vector<char*> pointers = ArgPointers(argv);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // pointers[0] is taken as a path with no PATH search; if exec fails the child exits with
        // 127.
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // Without closing the parent's copies of the child's ends, reads on out and err would never
    // see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ChildProcess child;
    child.pid_ = pid;
    child.in_ = in[1];
    child.out_fd_ = out[0];
    child.err_fd_ = err[0];
    return child;
}

ChildProcess ChildProcess::StartOnTerminal(const std::vector<std::string>& argv, unsigned cols) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size)) abort();
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<char*> pointers = ArgPointers(argv);
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        // A new session, then TIOCSCTTY, makes the pseudo-terminal the child's controlling
        // terminal.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        // If openpty returned a descriptor from 0 to 2, it is now a standard stream and must stay
        // open.
        if (slave > STDERR_FILENO) close(slave);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // in_ and err_fd_ stay -1: all output, standard error included, arrives through out_fd_.
    close(slave);
    ChildProcess child;
    child.pid_ = pid;
    child.out_fd_ = master;
    child.terminal_ = true;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      in_(other.in_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      terminal_(other.terminal_),
      status_(other.status_),
      reaped_(other.reaped_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
    // The moved-from object keeps no pid or descriptors, so its destructor neither closes them nor
    // kills the child.
    other.pid_ = -1;
    other.in_ = other.out_fd_ = other.err_fd_ = -1;
}

ChildProcess::~ChildProcess() {
    for (int fd : {in_, out_fd_, err_fd_}) {
        if (fd >= 0) close(fd);
    }
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::WriteInput(const std::string& text) {
    // A short or failed write aborts the whole test binary.
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// Waits up to timeout_ms on the streams still open, then reads at most 4096 bytes from each ready
// one. A timeout or a poll error still returns true, so callers keep their own deadline.
bool ChildProcess::ReadSome(int timeout_ms) {
    struct pollfd fds[2];
    nfds_t count = 0;
    int* owners[2];
    std::string* sinks[2];
    if (out_fd_ >= 0) {
        fds[count] = {out_fd_, POLLIN, 0};
        owners[count] = &out_fd_;
        sinks[count++] = &out_;
    }
    if (err_fd_ >= 0) {
        fds[count] = {err_fd_, POLLIN, 0};
        owners[count] = &err_fd_;
        sinks[count++] = &err_;
    }
    if (count == 0) return false;
    if (poll(fds, count, timeout_ms) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        // POLLHUP and POLLERR also set revents; the read then returns 0 or fails, which closes
        // that stream.
        if (!fds[i].revents) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n > 0) {
            // A terminal turns "\n" into "\r\n".
            for (ssize_t j = 0; j < n; ++j) {
                if (!(terminal_ && buf[j] == '\r')) sinks[i]->push_back(buf[j]);
            }
        } else if (n == 0 || errno != EINTR) {
            // End of the pipe, or EIO once the terminal's last user is gone.
            close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (out_.find(text) == std::string::npos) {
        // Each pass waits at most 50 ms, so the deadline is overshot by about that much at most.
        if (SecondsSince(start) > seconds || !ReadSome(50)) return out_.find(text) != std::string::npos;
    }
    return true;
}

bool ChildProcess::Running() {
    if (reaped_) return false;
    // WNOHANG makes waitpid return 0 while the child runs; once it returns pid_, status_ holds the
    // status and waitpid is not called again.
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

void ChildProcess::Signal(int signal_number) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

// Drains both streams to end of file, then checks for exit every millisecond; one deadline covers
// both phases. A timeout leaves the child running for the destructor to kill.
int ChildProcess::Finish(double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (ReadSome(50)) {
        if (SecondsSince(start) > seconds) return -1;
    }
    while (!reaped_) {
        if (!Running()) break;
        if (SecondsSince(start) > seconds) return -1;
        usleep(1000);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}
