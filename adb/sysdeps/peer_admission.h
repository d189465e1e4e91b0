#pragma once

// Who may use a local listener: one rule for every listening socket of this
// program (the adb server's smart-socket and forward listeners, the
// mirroring client's tunnel).
//
// A loopback port is open to every user of the machine. A connection is
// served only when the kernel names the owner of the peer's socket as this
// process's user; within one user there is no boundary, so a running server
// of the same user is as good as this process's own. Where other machines
// are served on purpose (listening on every interface), a peer on another
// machine is served too. Everything else is refused, and the listener
// accepts on: another user's peer, a peer that is gone (reset, closed), a
// local peer the kernel does not list, or one whose owner cannot be told.
// When the process is short of descriptors or memory to ask, the connection
// is refused and the listener pauses as it does when its accept fails so,
// then goes on. Only when the kernel cannot be asked at all can no
// connection be told apart: the listener then stops.

#include <chrono>
#include <functional>
#include <string>

#include <android-base/unique_fd.h>

enum class PeerVerdict {
    kServe,
    kRefuse,          // *reason says why
    kRefuseAndPause,  // *reason says why; short of descriptors or memory to
                      // tell: accept again after a pause
    kStopListening,   // *reason says why; no connection can be told apart
};

// The verdict on the accepted, connected socket fd (TCP or local-domain).
PeerVerdict admit_peer(android::base::borrowed_fd fd, bool serve_other_machines,
                       std::string* reason);

// Refusals are written to the log as they come for the first few, then
// summed up in at most one line per interval, so that another user cannot
// fill the log by connecting in a loop.
class RefusalLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    static constexpr int kLinesBeforeSummary = 5;
    // 10 s; tests set a shorter one.
    static std::chrono::milliseconds summary_interval();
    static void set_summary_interval_for_testing(std::chrono::milliseconds interval);

    // `listener` names the listener in the lines, e.g. "tcp:5037".
    RefusalLog(std::string listener, Sink sink);
    ~RefusalLog();  // writes what is still to be summed up

    void refused(const std::string& reason);

    // Refusals not written yet are summed up once the interval has passed
    // without another refusal, so that a flood that stops is summed up too:
    // the owner calls flush_if_due() no later than time_until_summary()
    // after the last refusal.
    bool has_unreported() const { return unreported_ > 0; }
    std::chrono::milliseconds time_until_summary() const;
    void flush_if_due();
    void flush();

  private:
    void write_summary(std::chrono::steady_clock::time_point now);

    std::string listener_;
    Sink sink_;
    int lines_written_ = 0;
    int unreported_ = 0;
    std::string last_reason_;
    std::chrono::steady_clock::time_point interval_start_{};
    std::chrono::steady_clock::time_point last_refusal_{};
};
