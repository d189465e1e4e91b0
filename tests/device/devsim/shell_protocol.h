// The shell protocol carried inside a "shell,v2" stream: packets of a one-byte
// stream id, a little-endian 32-bit length and the data.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

namespace devsim {

class DeviceLog;
class DeviceStream;

enum ShellStreamId : uint8_t {
    kShellStdin = 0,
    kShellStdout = 1,
    kShellStderr = 2,
    kShellExit = 3,
    kShellCloseStdin = 4,
    kShellWindowSize = 5,
};

std::string EncodeShellPacket(uint8_t id, std::string_view data);

// Reads the host's side of a shell-protocol stream: hands out standard input,
// logs window sizes and the end of standard input.
class ShellProtocolReader {
  public:
    ShellProtocolReader(DeviceStream& stream, DeviceLog& log, int connection)
        : stream_(stream), log_(log), connection_(connection) {}

    // Next piece of standard input; false once the host closed standard input
    // or the stream.
    bool ReadStdin(std::string* data);

  private:
    DeviceStream& stream_;
    DeviceLog& log_;
    int connection_;
    bool stdin_closed_ = false;
};

}  // namespace devsim
