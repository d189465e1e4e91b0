#pragma once

// One connect request, from its Connect until the person cancels it or a
// newer request replaces it. A cancelled attempt is abandoned at once: the
// adb command it waits for runs on to its end on a thread of its own and its
// result is dropped, so the next request need not wait for it, and nothing
// of the attempt is reported or started any more.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ConnectAttempt : public std::enable_shared_from_this<ConnectAttempt> {
  public:
    struct CommandResult {
        int code = -1;
        std::string output;
    };
    using Command = std::function<CommandResult()>;

    // Any thread; wakes a wait in run().
    void cancel();
    bool cancelled() const;
    // Waits up to `limit`; true when the attempt is (or gets) cancelled.
    bool waitForCancel(std::chrono::milliseconds limit);

    // Runs `command` on a thread of its own and waits for its end: nothing
    // when the attempt is cancelled before (or while) it runs.
    std::optional<CommandResult> run(Command command);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};
