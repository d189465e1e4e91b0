/*
 * Runs external programs for the tests in three ways. runProgram collects a program's standard
 * output until the output closes or a deadline passes, then returns it with the exit status.
 * BackgroundProgram keeps a program running in its own process group and ends the whole group on
 * destruction. PromptedProgram pipes both standard input and output, so a test can send lines and
 * read up to markers. All three start through spawn, which hands the child only its three standard
 * streams, and all report statuses through statusOf.
 */
#include "programs.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Children get the test's environment, including variables changed with setenv.
extern char** environ;

namespace {

// Starts the program with the given descriptors as its standard streams
// (in_fd -1: /dev/null), optionally in a process group of its own.
pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd, bool own_group) {
    // argv needs non-const pointers, so they point into this copy, which must outlive the
    // posix_spawnp call.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd < 0) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    // None of the test's own descriptors (its servers' sockets) reach the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and SIGPIPE at its default action, whatever mask or
    // disposition the test process has.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes, flags);
    // Group 0 means a new group whose id is the child's pid; it takes effect only with
    // POSIX_SPAWN_SETPGROUP.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]; any error it returns turns into pid -1.
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An empty name discards the output; otherwise output is appended to a file created with mode
// 0600, so several runs can share one log.
int openOutput(const std::string& file) {
    return file.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// exit(3) gives 3; death by SIGKILL (9) gives 137.
int statusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                         const std::string& errorFile) {
    ProgramResult result;
    int pipe_fds[2];
    // The write end still reaches the child as descriptor 1, because dup2 clears close-on-exec on
    // the copy.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    int err_fd = openOutput(errorFile);
    pid_t pid = spawn(args, -1, pipe_fds[1], err_fd, false);
    // Closing the parent's copy of the write end lets read return 0 once every process holding it
    // has exited.
    close(pipe_fds[1]);
    close(err_fd);
    if (pid < 0) {
        close(pipe_fds[0]);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd readable{pipe_fds[0], POLLIN, 0};
        // A poll timeout or interruption just loops back to the deadline check.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
        // End of output (or a read error) ends the loop without a timeout.
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    // On timeout only the child itself is killed, then it is reaped.
    if (timed_out) kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    // -1 marks a timeout, apart from any status statusOf can give.
    result.status = timed_out ? -1 : statusOf(raw);
    return result;
}

// Without an output file, standard output and standard error share the log descriptor. The
// process's own group lets the destructor signal every descendant.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args, const std::string& logFile,
                                     const std::string& outputFile) {
    int log_fd = openOutput(logFile);
    int out_fd = outputFile.empty() ? log_fd : openOutput(outputFile);
    pid_ = spawn(args, -1, out_fd, log_fd, true);
    if (out_fd != log_fd) close(out_fd);
    close(log_fd);
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ < 0) return;
    // The program's process group (its own, made at start) goes with it:
    // websockify, for one, serves each connection from a child process.
    kill(-pid_, SIGTERM);
    // Once running() has reaped the child, the group still gets SIGTERM but there is nothing left
    // to wait for.
    if (ended_) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int raw = 0;
    // Gives the group 10 seconds, checking every 10 ms, then kills it outright and reaps the
    // child.
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reaps the child once it has ended and keeps its normalized status; after that it answers false
// without further system calls.
bool BackgroundProgram::running() {
    if (pid_ < 0 || ended_) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        ended_ = true;
        status_ = statusOf(raw);
    }
    return !ended_;
}

// The condition is checked first, so a condition already true returns at once; then it is
// rechecked every 20 ms until the deadline.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool acceptsConnections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// The child reads from one pipe and writes into the other; the parent keeps the opposite ends as
// input_ and output_.
PromptedProgram::PromptedProgram(const std::vector<std::string>& args, const std::string& errorFile) {
    int to_program[2], from_program[2];
    if (pipe2(to_program, O_CLOEXEC) != 0) return;
    if (pipe2(from_program, O_CLOEXEC) != 0) {
        close(to_program[0]);
        close(to_program[1]);
        return;
    }
    int err_fd = openOutput(errorFile);
    pid_ = spawn(args, to_program[0], from_program[1], err_fd, false);
    close(to_program[0]);
    close(from_program[1]);
    close(err_fd);
    input_ = to_program[1];
    output_ = from_program[0];
}

// Closing input first gives the program end of file, so it can exit by itself within 20 seconds
// before being killed; output is closed only after the program is gone.
PromptedProgram::~PromptedProgram() {
    if (input_ >= 0) close(input_);
    if (pid_ >= 0 && waitForExit(std::chrono::seconds(20)) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
}

// Appends a newline, loops over partial writes and retries interrupted ones; false on any other
// failure.
bool PromptedProgram::send(const std::string& line) {
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// -2 means not yet reaped; after reaping, the pid may belong to another process, so no signal is
// sent.
void PromptedProgram::signal(int number) {
    if (pid_ >= 0 && status_ == -2) kill(pid_, number);
}

// Consumes text up to and including the marker: with unread_ "a> b> " and marker "> ", text is "a>
// " and "b> " stays for the next call. On timeout or end of output, text gets all unread output,
// which stays unconsumed, and false is returned.
bool PromptedProgram::readUntil(const std::string& marker, std::chrono::milliseconds timeout, std::string* text) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t found = unread_.find(marker);
        if (found != std::string::npos) {
            *text = unread_.substr(0, found + marker.size());
            unread_.erase(0, found + marker.size());
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{output_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[8192];
        ssize_t n = read(output_, buffer, sizeof(buffer));
        if (n <= 0) break;
        unread_.append(buffer, static_cast<size_t>(n));
    }
    *text = unread_;
    return false;
}

// Returns -1 when there is no process or the timeout passes; once reaped, the stored status is
// returned on every later call.
int PromptedProgram::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return -1;
    if (status_ != -2) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    status_ = statusOf(raw);
    return status_;
}
