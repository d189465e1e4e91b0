/*
 * Helpers for the hostile-peer tests: polling a condition, capturing the in-process logger's
 * messages, and running the command-line binary as a separate server. wait_until checks a
 * condition every 50 ms until a deadline. LogRecorder installs one process-wide logger that
 * records each message under a mutex and then passes it on to stderr. ServerProcess forks the
 * binary with its own home, finds its listening socket in the kernel's TCP table, pauses or
 * resumes it with signals and reads its log file.
 */
#include "hostile_peer_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/strings.h>

#include "adb/sysdeps/tcp_socket_lookup.h"
#include "support/temp_home.h"

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last check after the deadline still counts a condition that turns true just as time runs
    // out; with a zero limit this is the only call.
    return condition();
}

LogRecorder& LogRecorder::Install() {
    // The static is initialised once, so later Install calls return the same recorder without
    // replacing the logger. The recorder is never deleted, so the pointer the logger holds stays
    // valid.
    static LogRecorder* recorder = [] {
        auto* r = new LogRecorder();
        android::base::SetLogger([r](android::base::LogId id, android::base::LogSeverity severity,
                                     const char* tag, const char* file, unsigned line,
                                     const char* message) {
            {
                std::lock_guard<std::mutex> lock(r->mutex_);
                r->lines_.emplace_back(message);
            }
            // The lock is already released here, so stderr output never holds up Count or Lines.
            android::base::StderrLogger(id, severity, tag, file, line, message);
        });
        return r;
    }();
    return *recorder;
}

size_t LogRecorder::Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A line counts once, however often it contains the text.
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::vector<std::string> LogRecorder::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

ServerProcess::ServerProcess(bool all_interfaces) {
    port_ = pick_free_tcp_port();
    // With no port, pid_ stays -1, so started() is false and the destructor does nothing.
    if (port_ < 0) return;
    std::string port = std::to_string(port_);
    std::string log = home_.path() + "/server.log";
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The child sends stdout and stderr into server.log. The dup2 copies lack close-on-exec,
        // so only they survive execv; any failure exits with 127.
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(127);
        setenv("HOME", home_.path().c_str(), 1);
        setenv("ADB_USB", "0", 1);
        setenv("ADB_EMU", "0", 1);
        std::vector<const char*> argv = {VISTLE_ADB_PATH};
        if (all_interfaces) argv.push_back("-a");
        // For example: {path, "-a", "-P", "5037", "server", "nodaemon", nullptr}.
        for (const char* arg : {"-P", port.c_str(), "server", "nodaemon"}) argv.push_back(arg);
        argv.push_back(nullptr);
        execv(VISTLE_ADB_PATH, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
}

bool ServerProcess::WaitUntilListening() {
    TcpEndpoint address;
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    address.address = ipv4_mapped_address(&loopback);
    address.port = static_cast<uint16_t>(port_);
    return wait_until(
            [&] {
                TcpSocketRecord record;
                std::string error;
                // Found in the table means listening, not necessarily accepting.
                return find_tcp_listener(address, &record, &error) == TcpLookup::kFound;
            },
            std::chrono::seconds(30));
}

bool ServerProcess::Running() {
    // WNOHANG gives 0 while the child lives. Once it has exited, that call reaps it and later
    // calls fail, so the result stays false.
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

void ServerProcess::Stop() {
    kill(pid_, SIGSTOP);
}

void ServerProcess::Continue() {
    kill(pid_, SIGCONT);
}

std::vector<std::string> ServerProcess::LogLines() const {
    std::string text;
    android::base::ReadFileToString(home_.path() + "/server.log", &text);
    std::vector<std::string> lines = android::base::Split(text, "\n");
    // Split leaves an empty last entry after a trailing newline; dropping it makes an unreadable
    // or empty log give no lines.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}
