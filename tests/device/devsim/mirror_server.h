// The simulated device's mirroring server. The host pushes the server file
// over sync and starts it with a shell command line; the shell hands that
// command to Run, which plays the server until it ends and returns its exit
// status (the shell stream stays open meanwhile):
//   - reverse tunnel: it opens one stream toward the host per enabled socket
//     (video, audio, control, in this order), each after the host accepted
//     the one before;
//   - forward tunnel ("tunnel_forward=true"): it listens on
//     "localabstract:vistle_%08x" and takes the host's streams in the same
//     order, writing one zero byte on the first as soon as it arrives.
// Then the 64-byte device name goes out on the first socket, the media
// streams start (H.264 test pattern, 1 kHz sine) and control messages are
// read and logged. The server ends when the host closes a socket, or when
// the device stops.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/mirror_command.h"
#include "devsim/mirror_options.h"
#include "devsim/shell_script.h"

namespace devsim {

class DeviceFileSystem;
class DeviceLog;
class DeviceStream;
class MirrorSession;

namespace log_kind {
// The server's life: "start <key=value words>", "refused: <why>", "listing",
// "connected <socket names>", "video h264 <w>x<h> fps=<n>", "audio <codec>",
// "fault: <what>", "host closed <socket>", "ended <status>".
inline constexpr char kMirror[] = "mirror";
// Each control message the server read, in its text form (see
// control_parser.h), or "malformed: <why>".
inline constexpr char kControl[] = "control";
// Device messages sent to the host: "clipboard \"<text>\"", "ack <sequence>",
// "raw <n> bytes".
inline constexpr char kDeviceMessage[] = "device-msg";
}  // namespace log_kind

// The stand-in server file that the build places beside the programs.
const std::string& StandInServerFile();

class MirrorServers {
  public:
    using ReverseOpener = std::function<std::shared_ptr<DeviceStream>(const std::string& spec,
                                                                     std::string* error)>;

    MirrorServers();
    ~MirrorServers();

    void Configure(const MirrorOptions& options, const std::string& model, DeviceLog* log,
                   DeviceFileSystem* files, ReverseOpener open_reverse);
    bool enabled() const { return options_.enabled; }

    // Runs one server command line (the shell's words) to its end, on the
    // caller's thread; returns the exit status.
    int Run(const std::vector<std::string>& words, ShellIo& io);

    // Forward path: true while a server listens on that socket address.
    bool IsListening(const std::string& socket_spec) const;
    // Claims the listening server's next socket for a stream the host is
    // opening: null when no server listens there (the device refuses the
    // stream). The stream then goes to the returned handler, which returns
    // once the server is done with it.
    std::function<void(DeviceStream&)> ClaimForward(const std::string& socket_spec);

    // Ends every running server (status 0). With refuse_new, servers that
    // start from now on end at once, until AllowNew().
    void StopAll(bool refuse_new = false);
    void AllowNew();

    // Every command line the device accepted, in order.
    std::vector<MirrorCommand> Commands() const;
    size_t running() const;

    // Device messages on the control socket of the newest running server;
    // false when none runs with control.
    bool SendClipboard(const std::string& text);
    bool SendDeviceMessage(const std::string& bytes);

  private:
    std::shared_ptr<MirrorSession> Newest() const;
    bool CheckServerFile(const MirrorCommand& command, std::string* error) const;

    MirrorOptions options_;
    std::string model_;
    DeviceLog* log_ = nullptr;
    DeviceFileSystem* files_ = nullptr;
    ReverseOpener open_reverse_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<MirrorSession>> sessions_;
    std::vector<MirrorCommand> commands_;
    bool refuse_new_ = false;
};

}  // namespace devsim
