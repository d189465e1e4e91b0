/*
 * Decides whether an accepted connection is served from who owns the peer's socket, and limits the
 * log lines for refused ones. admit_peer turns socket_peer_owner's answer into a verdict.
 * RefusalLog writes each refusal until kLinesBeforeSummary lines, then counts them and writes one
 * summary per interval or when flushed. The summary interval is one process-wide atomic, so tests
 * may change it from another thread.
 */
#include "adb/sysdeps/peer_admission.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <android-base/stringprintf.h>

#include "adb/sysdeps/socket_peer_uid.h"

using android::base::StringPrintf;

PeerVerdict admit_peer(android::base::borrowed_fd fd, bool serve_other_machines,
                       std::string* reason) {
    uid_t uid = 0;
    switch (socket_peer_owner(fd, &uid, reason)) {
        case PeerOwner::kKnown:
            // A peer of this process's effective user is served; for another user, the reason the
            // lookup wrote is replaced.
            if (uid == geteuid()) return PeerVerdict::kServe;
            *reason = peer_of_another_user(uid);
            return PeerVerdict::kRefuse;
        case PeerOwner::kNotOnThisMachine:
            if (serve_other_machines) return PeerVerdict::kServe;
            *reason += " (this program serves other machines only when told to)";
            return PeerVerdict::kRefuse;
        // Both are plain refusals here, and the listener keeps accepting.
        case PeerOwner::kRefuseOrWaitForAccept:
        case PeerOwner::kRefuse:
            return PeerVerdict::kRefuse;
        case PeerOwner::kRefuseAndPause:
            return PeerVerdict::kRefuseAndPause;
        case PeerOwner::kStopAsking:
            break;
    }
    // Reached from kStopAsking and for any value outside the enum.
    return PeerVerdict::kStopListening;
}

namespace {

std::atomic<long long> summary_interval_ms{10000};

}  // namespace

std::chrono::milliseconds RefusalLog::summary_interval() {
    return std::chrono::milliseconds(summary_interval_ms.load());
}

void RefusalLog::set_summary_interval_for_testing(std::chrono::milliseconds interval) {
    summary_interval_ms = interval.count();
}

RefusalLog::RefusalLog(std::string listener, Sink sink)
    : listener_(std::move(listener)), sink_(std::move(sink)) {}

RefusalLog::~RefusalLog() {
    flush();
}

void RefusalLog::refused(const std::string& reason) {
    auto now = std::chrono::steady_clock::now();
    last_refusal_ = now;
    // lines_written_ is never reset, so after the first five refusals every later one is only
    // counted.
    if (lines_written_ < kLinesBeforeSummary) {
        ++lines_written_;
        interval_start_ = now;
        sink_("refused a connection on " + listener_ + ": " + reason);
        return;
    }
    ++unreported_;
    last_reason_ = reason;
    // With 10 s: the fifth line is written at t=0, refusals at t=1..9 are counted, and the one at
    // t=10 writes "refused 10 more connections ... in the last 10 s" and restarts the interval.
    if (now - interval_start_ >= summary_interval()) write_summary(now);
}

std::chrono::milliseconds RefusalLog::time_until_summary() const {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - last_refusal_);
    // Measured from the last refusal, not from the interval's start, and clamped to 0 once it has
    // passed.
    return std::max(summary_interval() - since, std::chrono::milliseconds(0));
}

void RefusalLog::flush_if_due() {
    if (unreported_ > 0 && time_until_summary().count() == 0) flush();
}

void RefusalLog::flush() {
    if (unreported_ > 0) write_summary(std::chrono::steady_clock::now());
}

void RefusalLog::write_summary(std::chrono::steady_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - interval_start_);
    sink_(StringPrintf("refused %d more connection%s on %s in the last %lld s (last reason: %s)",
                       unreported_, unreported_ == 1 ? "" : "s", listener_.c_str(),
                       static_cast<long long>(seconds.count()), last_reason_.c_str()));
    unreported_ = 0;
    interval_start_ = now;
}
