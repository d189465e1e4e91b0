/*
 * Runs a program inside a private tmux server and drives it through shell commands built on the
 * prefix in tmux_. That prefix names a socket and a configuration file in the given directory, so
 * no user configuration and no other tmux server is involved. The constructor only writes the
 * configuration; start must succeed before sendLine, capture, count and waitFor have a pane to act
 * on. count rescans the whole captured pane on every call, which is why waitFor takes the count
 * seen before an action and waits for it to grow. The destructor kills the server and ignores the
 * failure when the session already ended with its program.
 */
#include "tmux_session.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <thread>

namespace {

// Single quotes for the shell, as tmux passes its command line on.
std::string quoted(const std::string& text) {
    // Each quote inside the text becomes '\'' (close the quote, an escaped quote, reopen), so it's
    // becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero timeout; otherwise it is retried every 20 ms.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TmuxSession::TmuxSession(const std::string& dir) {
    std::string conf = dir + "/tmux.conf";
    // The long history lets capture's "-S -" reach output that has scrolled out of a 60-line pane.
    std::ofstream(conf) << "set -g history-limit 100000\n";
    tmux_ = "tmux -S " + quoted(dir + "/tmux.sock") + " -f " + quoted(conf);
}

TmuxSession::~TmuxSession() {
    std::string kill = tmux_ + " kill-server 2>/dev/null";
    if (system(kill.c_str())) {
        // No server left: the session ended with its program.
    }
}

bool TmuxSession::available() {
    return system("command -v tmux >/dev/null 2>&1") == 0;
}

bool TmuxSession::start(const std::string& shellCommand, int width, int height) {
    std::string start = tmux_ + " new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
                        " " + quoted(shellCommand);
    return system(start.c_str()) == 0;
}

std::string TmuxSession::capture() const {
    std::string out;
    FILE* pipe = popen((tmux_ + " capture-pane -p -J -S - 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

bool TmuxSession::sendLine(const std::string& text) const {
    std::string keys = tmux_ + " send-keys -l " + quoted(text) + " && " + tmux_ + " send-keys Enter";
    return system(keys.c_str()) == 0;
}

size_t TmuxSession::count(const std::string& text) const {
    std::string all = capture();
    size_t n = 0;
    // Each search resumes after the previous match, so matches never overlap: "aa" is counted once
    // in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

bool TmuxSession::waitFor(const std::string& text, size_t seenBefore, std::chrono::milliseconds timeout) const {
    return pollUntil([&] { return count(text) > seenBefore; }, timeout);
}

bool TmuxSession::running() const {
    return system((tmux_ + " has-session 2>/dev/null").c_str()) == 0;
}

bool TmuxSession::waitEnded(std::chrono::milliseconds timeout) const {
    return pollUntil([&] { return !running(); }, timeout);
}
