// What the simulated device received and did, kept in order so that tests can
// assert exact wire behaviour. Thread-safe; every entry also has a one-line
// text form for the program's log output.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/packet.h"

namespace devsim {

// Entry kinds. "packet" entries carry the received header; the others carry a
// text. Kinds: see the constants below.
namespace log_kind {
inline constexpr char kAccept[] = "accept";          // text: peer address
inline constexpr char kPacket[] = "packet";          // a received header; text: command name
inline constexpr char kBanner[] = "banner";          // text: the host's CNXN banner
inline constexpr char kAuth[] = "auth";              // text: what happened (see connection)
inline constexpr char kTls[] = "tls";                // text: handshake outcome
inline constexpr char kOnline[] = "online";          // the device sent its CNXN
inline constexpr char kOpen[] = "open";              // text: service name the host opened
inline constexpr char kRefused[] = "refused";        // text: service name that has no service
inline constexpr char kShell[] = "shell";            // text: shell command text
inline constexpr char kExec[] = "exec";              // text: exec command text
inline constexpr char kAbbExec[] = "abb_exec";       // text: abb and abb_exec words joined by spaces
inline constexpr char kMaintenance[] = "maintenance";  // text: what a maintenance service did
inline constexpr char kStdinClosed[] = "stdin-closed";
inline constexpr char kWindowSize[] = "window-size";  // text: rows x cols, x pixels x y pixels
inline constexpr char kReverse[] = "reverse";        // text: reverse request after "reverse:"
inline constexpr char kOpenToHost[] = "open-to-host";  // text: "<spec> accepted|refused"
inline constexpr char kFault[] = "fault";            // text: injected fault
inline constexpr char kError[] = "error";            // text: protocol error found in the host's data
inline constexpr char kClosed[] = "closed";          // text: why the connection ended
}  // namespace log_kind

struct LogEntry {
    uint64_t seq = 0;
    int connection = 0;  // 1, 2, ... in accept order; 0 for the device itself
    std::string kind;
    std::string text;
    bool has_header = false;
    PacketHeader header;

    // "seq=.. conn=.. kind=.. [cmd=.. arg0=0x.. arg1=0x.. len=.. sum=0x.. magic=0x..] text=.."
    // with the text escaped so that the line stays one line.
    std::string ToLine() const;
};

class DeviceLog {
  public:
    using Sink = std::function<void(const LogEntry&)>;

    // Also hands every new entry to sink, in order (the program's --log); the
    // sink runs under the log's lock and must not call the log.
    void SetSink(Sink sink);
    void Add(int connection, std::string_view kind, std::string_view text);
    void AddPacket(int connection, const PacketHeader& header);

    std::vector<LogEntry> Entries() const;
    std::vector<LogEntry> EntriesOfKind(std::string_view kind) const;
    // Texts of the entries of one kind, in order.
    std::vector<std::string> Texts(std::string_view kind) const;
    bool Contains(std::string_view kind, std::string_view text) const;

    // Waits until the predicate holds for the whole log; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<LogEntry>&)>& predicate,
                 std::chrono::milliseconds timeout) const;
    // Waits for an entry of that kind whose text equals the given one.
    bool WaitForEntry(std::string_view kind, std::string_view text,
                      std::chrono::milliseconds timeout) const;

  private:
    void Append(LogEntry entry);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogEntry> entries_;
    Sink sink_;
};

}  // namespace devsim
