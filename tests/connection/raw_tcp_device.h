#pragma once

// A device on a loopback TCP port (or a local-domain socket) that answers
// the host's CNXN in one of a few fixed ways, written from the wire format.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

class RawTcpDevice {
  public:
    enum class Mode {
        kAnswer,     // answers CNXN with its own banner
        kSilent,     // reads CNXN and says nothing
        kAuthToken,  // answers CNXN with an AUTH token
    };

    // Listens on 127.0.0.1 at a free port, or at path when it is not empty.
    explicit RawTcpDevice(Mode mode, const std::string& path = "");
    ~RawTcpDevice();

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Ends every accepted connection (the listener stays).
    void DropConnections();

  private:
    void AcceptLoop();

    Mode mode_;
    android::base::unique_fd listener_;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<android::base::unique_fd> connections_;
    std::thread thread_;
};
