#pragma once

#include <ctime>
#include <mutex>
#include <string>

// The app's one log: standard output and standard error go to a monthly file
// in Documents, and the logs screen reads back its tail.
class LogManager {
  public:
    // The process's manager, on Documents/"vistle@YYYY-MM.log".
    static LogManager& sharedManager();

    // A manager on a log file of the caller's choosing.
    explicit LogManager(std::string path);

    // The log file; the month is fixed by the first use in the process.
    const std::string& logPath();

    // Points descriptors 2 and 1 (standard error, then standard output) at the
    // log file, appending. The file is opened first: when it cannot be, the
    // original streams stay as they were and the reason is logged there.
    // Standard output becomes line-buffered so the two streams interleave in
    // order. False on failure.
    bool startHandleLog();

    // At most the last 512 KiB of the log as text: a character cut at the
    // start is dropped and bytes that are not UTF-8 show as U+FFFD. Empty when
    // the file is missing, empty or unreadable. `startsMidLine`, when given,
    // tells whether the tail begins inside a line of the file.
    std::string recentLogs(bool* startsMidLine = nullptr);

    // The text from its first whole line on: after its first line break.
    // A text without a line break is returned whole.
    static std::string fromFirstWholeLine(const std::string& text);

    // "vistle@YYYY-MM.log" for the month of `localTime`.
    static std::string logFileName(const std::tm& localTime);

    static constexpr size_t kTailBytes = 0x80000;

  private:
    LogManager() = default;

    std::mutex mutex_;
    std::string log_path_;
};
