/*
 * Keeps a transfer's counters and turns them into the two status lines. ReportProgress throttles
 * itself with the injected clock and by comparing against the last line printed.
 * ReportTransferRate prints counts and rate, then keeps that line so later output does not
 * overwrite it. Reset takes start_time from the same clock, so TransferRate measures from
 * construction or from the last Reset.
 */
#include "client/transfer_ledger.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <android-base/stringprintf.h>
#include <android-base/strings.h>

using android::base::StringPrintf;

namespace {

constexpr std::chrono::milliseconds kProgressReportInterval(100);

}  // namespace

TransferLedger::TransferLedger(NowFunction now) : now_(now) {
    // Reset runs here so start_time is read from the injected clock rather than left at the epoch.
    Reset();
}

void TransferLedger::Reset() {
    start_time = now_();
    files_transferred = 0;
    files_skipped = 0;
    bytes_transferred = 0;
    expected_total_bytes = 0;
    last_progress_line.clear();
    // A zero time point lets the first progress report after a reset print at once.
    last_progress_time = Clock::time_point();
}

bool TransferLedger::operator==(const TransferLedger& other) const {
    // start_time, the expected total and the progress state are left out, so two ledgers with
    // equal counts compare equal.
    return files_transferred == other.files_transferred &&
           files_skipped == other.files_skipped && bytes_transferred == other.bytes_transferred;
}

void TransferLedger::ReportProgress(LinePrinter& printer, const std::string& name,
                                    uint64_t copied, uint64_t total) {
    Clock::time_point now = now_();
    // Example: a report 40 ms after the last printed one returns without printing.
    if (now < last_progress_time + kProgressReportInterval) return;

    std::string overall = "?";
    // overall stays "?" without an expected total, or once more bytes were counted than expected.
    // Example: 30 of 120 bytes gives 25%.
    if (expected_total_bytes != 0 && bytes_transferred <= expected_total_bytes) {
        uint64_t percent = bytes_transferred * 100 / expected_total_bytes;
        if (percent <= 100) overall = StringPrintf("%d%%", static_cast<int>(percent));
    }

    std::string line;
    // An unknown or exceeded file size shows the bytes copied; a file in a multi-file transfer
    // shows its own percentage; a single file shows only the overall figure.
    if (total < copied || total == 0) {
        line = StringPrintf("[%4s] %s: %lld/?", overall.c_str(), name.c_str(),
                            static_cast<long long>(copied));
    } else if (several_files_expected) {
        line = StringPrintf("[%4s] %s: %d%%", overall.c_str(), name.c_str(),
                            static_cast<int>(copied * 100 / total));
    } else {
        line = StringPrintf("[%4s] %s", overall.c_str(), name.c_str());
    }

    // An unchanged line is not reprinted and does not restart the interval.
    if (line == last_progress_line) return;
    printer.PrintLine(line, LineKind::Status);
    last_progress_line = line;
    last_progress_time = now;
}

void TransferLedger::ReportTransferRate(LinePrinter& printer, const std::string& name,
                                        TransferDirection direction) {
    std::string text;
    if (!name.empty()) {
        std::string display_name = name;
        const char* product_out = getenv("ANDROID_PRODUCT_OUT");
        // A name under ANDROID_PRODUCT_OUT is shown relative to that directory.
        if (product_out != nullptr && android::base::StartsWith(display_name, product_out)) {
            display_name = display_name.substr(strlen(product_out));
        }
        text = display_name + ": ";
    }
    text += StringPrintf("%" PRIu64 " file%s %s, %" PRIu64 " skipped.", files_transferred,
                         files_transferred == 1 ? "" : "s",
                         direction == TransferDirection::push ? "pushed" : "pulled",
                         files_skipped);
    text += TransferRate();
    printer.PrintLine(text, LineKind::Status);
    printer.KeepStatusLine();
}

std::string TransferLedger::TransferRate() const {
    // Without bytes, or when no time has passed, the rate is left out instead of being divided by
    // zero.
    if (bytes_transferred == 0) return "";
    double seconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_time).count() /
            1e9;
    if (seconds == 0) return "";
    // Example: 2097152 bytes in 2 s is 1.0 MB/s, where MB is 1048576 bytes.
    double megabytes_per_second = bytes_transferred / seconds / (1024.0 * 1024.0);
    return StringPrintf(" %.1f MB/s (%" PRIu64 " bytes in %.3fs)", megabytes_per_second,
                        bytes_transferred, seconds);
}
