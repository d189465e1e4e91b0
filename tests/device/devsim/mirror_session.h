// One run of the simulated mirroring server: from the accepted command line
// to its exit status. Run() connects the sockets, then one thread per socket
// sends the video or audio, or reads the control messages; Run() returns
// once the host closed a socket (or, with the ignore-shutdown fault, once
// the linger time passed) or Stop() was called.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/mirror_command.h"
#include "devsim/mirror_options.h"
#include "devsim/mirror_server.h"

namespace devsim {

class DeviceLog;
class DeviceStream;

class MirrorSession {
  public:
    MirrorSession(const MirrorOptions& options, MirrorCommand command, std::string device_name,
                  DeviceLog* log);
    ~MirrorSession();

    MirrorSession(const MirrorSession&) = delete;
    MirrorSession& operator=(const MirrorSession&) = delete;

    int Run(const MirrorServers::ReverseOpener& open_reverse, ShellIo& io);
    // Ends the run with status 0 (unless it already failed).
    void Stop();

    // Forward path (see MirrorServers).
    bool IsListening(const std::string& socket_spec) const;
    // The next socket's slot for a stream being opened, or -1.
    int Claim(const std::string& socket_spec);
    // Runs the claimed slot's stream until the run is done with it.
    void Serve(int slot, DeviceStream& stream);

    // False when the run has no control socket (yet), or it is closed.
    bool SendDeviceMessage(const std::string& bytes, const std::string& log_text);

  private:
    enum class Socket { kVideo, kAudio, kControl };
    using Clock = std::chrono::steady_clock;

    static const char* SocketName(Socket socket);
    bool ConnectReverse(const MirrorServers::ReverseOpener& open_reverse, ShellIo& io);
    bool AcceptForward();
    void WaitForEnd();
    void Finish();

    void VideoLoop(DeviceStream& stream);
    void AudioLoop(DeviceStream& stream);
    void ControlLoop(DeviceStream& stream);
    // Reads (and drops) until the stream ends, then reports the host's close.
    void Idle(DeviceStream& stream, Socket socket);
    void OnHostClosed(Socket socket);
    void Fail(const std::string& why);
    // False once the run is ending.
    bool WaitUntil(Clock::time_point deadline);
    bool Ending() const;
    void Log(const char* kind, const std::string& text);

    const MirrorOptions options_;
    const MirrorCommand command_;
    const std::string device_name_;
    DeviceLog* const log_;
    std::vector<Socket> sockets_;  // the enabled ones, in connection order

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false;       // the run is over; every thread stops
    bool host_closed_ = false;  // the host closed one of the sockets
    int status_ = 0;
    std::vector<DeviceStream*> streams_;  // same order as sockets_ once connected
    std::vector<std::shared_ptr<DeviceStream>> reverse_streams_;
    // Forward path.
    bool listening_ = false;
    size_t claimed_ = 0;    // slots handed out, in the order the host opened
    size_t arrived_ = 0;    // streams ready for the run
    bool released_ = false;  // the run is done with the forward streams

    std::mutex control_write_mutex_;  // device messages, one whole message at a time
    DeviceStream* control_ = nullptr;  // guarded by mutex_
    std::string clipboard_;  // the device's clipboard; control thread only
    std::vector<std::thread> threads_;
};

}  // namespace devsim
