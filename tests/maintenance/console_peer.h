#pragma once

// Plays an emulator's text console on a loopback TCP port: for each
// connection it reads until the client's "quit\n", then writes the scripted
// answer and closes.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

class ConsolePeer {
  public:
    explicit ConsolePeer(std::string answer);
    ~ConsolePeer();
    ConsolePeer(const ConsolePeer&) = delete;
    ConsolePeer& operator=(const ConsolePeer&) = delete;

    int port() const { return port_; }
    // What each connection sent, in order.
    std::vector<std::string> Received() const;

  private:
    void Serve();

    std::string answer_;
    android::base::unique_fd listener_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    bool stopping_ = false;
    std::thread thread_;
};
