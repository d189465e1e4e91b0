#pragma once

// The counts of one file transfer, or one tree of them, and the two kinds of
// lines a user sees meanwhile: a progress line rewritten at most every
// 100 ms, and the closing transfer-rate line.

#include <stdint.h>

#include <chrono>
#include <string>

#include "client/line_printer.h"

enum class TransferDirection {
    push = 0,
    pull = 1,
};

class TransferLedger {
  public:
    using Clock = std::chrono::steady_clock;
    // Tests replace the clock so that throttling is checked without sleeping.
    using NowFunction = Clock::time_point (*)();

    explicit TransferLedger(NowFunction now = &Clock::now);

    // Starts over: the start time is now, the counters zero. Whether several
    // files are expected is left as it was (the owner sets it per transfer).
    void Reset();

    // Progress of the file called name: copied of total bytes.
    void ReportProgress(LinePrinter& printer, const std::string& name, uint64_t copied,
                        uint64_t total);
    // The closing line; an empty name gives the line without one.
    void ReportTransferRate(LinePrinter& printer, const std::string& name,
                            TransferDirection direction);
    // " %.1f MB/s (%llu bytes in %.3fs)", or empty without bytes or time.
    std::string TransferRate() const;

    // Compares the files transferred, files skipped and bytes transferred only.
    bool operator==(const TransferLedger& other) const;
    bool operator!=(const TransferLedger& other) const { return !(*this == other); }

    Clock::time_point start_time;
    uint64_t files_transferred = 0;
    uint64_t files_skipped = 0;
    uint64_t bytes_transferred = 0;  // uncompressed file bytes
    uint64_t expected_total_bytes = 0;  // 0: no expected total
    bool several_files_expected = false;
    std::string last_progress_line;
    Clock::time_point last_progress_time;

  private:
    NowFunction now_;
};
