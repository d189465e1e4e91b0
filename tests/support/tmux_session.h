#pragma once

// A program run in a tmux session of its own (its own server socket, no user
// configuration), driven by keys and read back from its pane, as a person
// at a terminal would. The session's server ends with the object.

#include <chrono>
#include <string>

class TmuxSession {
  public:
    // `dir` holds the server's socket and configuration.
    explicit TmuxSession(const std::string& dir);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    static bool available();

    // Starts `shellCommand` in a detached session of the given size.
    bool start(const std::string& shellCommand, int width = 200, int height = 60);
    // All the pane has shown (the scrollback too), wrapped lines joined.
    std::string capture() const;
    // Types `text` literally, then Enter.
    bool sendLine(const std::string& text) const;
    // Waits until the pane shows `text` more often than `seenBefore` times.
    bool waitFor(const std::string& text, size_t seenBefore = 0,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // How often the pane has shown `text` so far.
    size_t count(const std::string& text) const;
    // Whether the session still runs (it ends with its program).
    bool running() const;
    bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    std::string tmux_;  // "tmux -S SOCKET -f CONF"
};
