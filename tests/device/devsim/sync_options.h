// What a test can choose about the simulated device's file-sync service:
// faults injected for one path, and held-back statuses.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace devsim {

enum class SyncFaultKind {
    // Sending (host to device):
    kFailMidSend,   // after `after_data_records` DATA records: FAIL with the reason, then close
    kFailAtDone,    // take the whole file, then answer FAIL with the reason (stream stays open)
    kCloseMidSend,  // after `after_data_records` DATA records: close without a word
    // Receiving (device to host):
    kOversizedData,        // a DATA record of 65537 bytes first
    kTruncatedCompressed,  // only the first half of the compressed stream, then DONE
    kCloseMidReceive,      // `after_data_records` DATA records, then close
    kFailReceive,          // FAIL with the reason instead of any data
    kTrailingCompressed,   // the whole compressed stream plus garbage bytes, then DONE
};

struct SyncFault {
    std::string path;  // the device path as the host names it in its request
    SyncFaultKind kind;
    std::string reason = "injected failure";
    int after_data_records = 1;
};

struct SyncOptions {
    std::vector<SyncFault> faults;
    // Statuses of sent files are held back until this many files have arrived
    // on one stream (or the host asks for something else); 0 answers each at once.
    size_t hold_statuses_until = 0;
    // Log every DATA record the host sends (off for large benchmarks).
    bool log_data_records = true;
};

}  // namespace devsim

namespace devsim {
namespace log_kind {
// The host's sync records as the device read them: "SEND <path>,<mode>",
// "SND2 <path> mode=0<octal> flags=0x<hex>", "RECV <path>", "RCV2 <path>
// flags=0x<hex>", "STAT|LST2|STA2|LIST|LIS2 <path>", "DATA <size>",
// "DONE <mtime>", "QUIT".
inline constexpr char kSync[] = "sync";
// What the sync service answered or did: "OKAY <path>", "FAIL <path>: <reason>",
// "released <n> statuses", "sent <path> <bytes> bytes in <n> records", "closed: <why>".
inline constexpr char kSyncReply[] = "sync-reply";
}  // namespace log_kind
}  // namespace devsim
