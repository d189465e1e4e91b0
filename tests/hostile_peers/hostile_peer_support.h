#pragma once

// What the hostile-peer cases share: another local user, the server's log
// lines, and a server in a process of its own.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/as_nobody.h"
#include "support/temp_dir.h"

bool wait_until(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(60));

// The in-process server's log lines, kept for the cases that look for one.
// Installed once and never removed: the server's threads may log at any
// time, and libbase's logger must not be replaced under them.
class LogRecorder {
  public:
    static LogRecorder& Install();

    bool Saw(const std::string& text) { return Count(text) > 0; }
    size_t Count(const std::string& text);
    std::vector<std::string> Lines();

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// `vistle-adb [-a] -P <port> server nodaemon` with a home of its own, its
// output in a file. Killed with the object.
class ServerProcess {
  public:
    explicit ServerProcess(bool all_interfaces);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    bool started() const { return pid_ > 0; }
    // True once its listening socket is there (it may not accept yet).
    bool WaitUntilListening();
    bool Running();
    void Stop();
    void Continue();
    // Its output so far, one entry per line.
    std::vector<std::string> LogLines() const;

  private:
    TempDir home_;
    int port_ = -1;
    pid_t pid_ = -1;
};
