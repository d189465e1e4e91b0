// The sync connection itself: its life, messages, requests and replies of
// stat and listing, the acknowledgement queue and the ledgers. Sending and
// receiving file data live in file_sync_send.cpp and file_sync_receive.cpp.
#include "client/file_sync_client.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_io.h"
#include "adb/sysdeps/errno.h"

namespace {

// An empty path becomes "/", "a" becomes "a/", and "a/" is returned unchanged.
std::string with_trailing_slash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

// The caller owns va_start and va_end around this call, and the va_list is used up by it, so each
// formatting method starts its own.
std::string format_text(const char* format, va_list ap) {
    std::string text;
    android::base::StringAppendV(&text, format, ap);
    return text;
}

}  // namespace

// Example: local_dir "/tmp", remote_dir "/sdcard", name "x" and a directory mode give "/tmp/x/"
// and "/sdcard/x/"; with a file mode they give "/tmp/x" and "/sdcard/x".
copyinfo::copyinfo(const std::string& local_dir, const std::string& remote_dir,
                   const std::string& name, unsigned int mode)
    : local_path(with_trailing_slash(local_dir) + name),
      remote_path(with_trailing_slash(remote_dir) + name),
      mode(mode) {
    if (S_ISDIR(mode)) {
        local_path = with_trailing_slash(local_path);
        remote_path = with_trailing_slash(remote_path);
    }
}

// The acknowledgement buffer is first sized for a status header plus the longest failure message,
// then emptied. ReadAcknowledgements reads into the space past its end, up to that size.
SyncConnection::SyncConnection(android::base::unique_fd stream, FeatureList device_features)
    : ack_buffer(sizeof(SyncStatusHeader) + kSyncMaxFailLength),
      features(std::move(device_features)) {
    ack_buffer.resize(0);
    ComputeFeatureFlags();
    fd = std::move(stream);
}

// An invalid connection has nothing to end. A broken one is not sent QUIT, because its stream may
// be in the middle of a file.
SyncConnection::~SyncConnection() {
    if (!IsValid()) return;
    // A stream left in the middle of a file is simply closed: the device
    // drops what it received of it.
    if (!broken && SendQuit()) await_orderly_close(fd);
    printer.KeepStatusLine();
}

// These flags choose between the version 1 and version 2 request ids and which compressions Any
// can resolve to.
void SyncConnection::ComputeFeatureFlags() {
    has_stat_v2 = feature_usable(features, "stat_v2");
    has_ls_v2 = feature_usable(features, "ls_v2");
    has_sendrecv_v2 = feature_usable(features, "sendrecv_v2");
    has_sendrecv_v2_brotli = feature_usable(features, "sendrecv_v2_brotli");
    has_sendrecv_v2_lz4 = feature_usable(features, "sendrecv_v2_lz4");
    has_sendrecv_v2_zstd = feature_usable(features, "sendrecv_v2_zstd");
    has_sendrecv_v2_dry_run_send = feature_usable(features, "sendrecv_v2_dry_run_send");
}

void SyncConnection::Error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = "adb: error: " + format_text(format, ap);
    va_end(ap);
    printer.PrintLine(text, LineKind::Error);
}

void SyncConnection::Warning(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = "adb: warning: " + format_text(format, ap);
    va_end(ap);
    printer.PrintLine(text, LineKind::Warning);
}

void SyncConnection::Printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = format_text(format, ap);
    va_end(ap);
    printer.PrintLine(text, LineKind::Status);
}

// This differs from Printf only in calling KeepStatusLine after printing.
void SyncConnection::Println(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = format_text(format, ap);
    va_end(ap);
    printer.PrintLine(text, LineKind::Status);
    printer.KeepStatusLine();
}

// The path is checked before anything is written, so a path that is too long leaves the stream
// untouched. Example: "/sdcard" is sent as a header with id and length 7, followed by the 7 path
// bytes and no terminating NUL, all in one writex.
bool SyncConnection::SendRequest(int id, const std::string& path) {
    if (path.size() > kSyncMaxPathLength) {
        Error("SendRequest failed: path too long: %zu", path.size());
        errno = ENAMETOOLONG;
        return false;
    }
    std::string buffer(sizeof(SyncRequestHeader) + path.size(), '\0');
    SyncRequestHeader header = {static_cast<uint32_t>(id), static_cast<uint32_t>(path.size())};
    memcpy(&buffer[0], &header, sizeof(header));
    memcpy(&buffer[sizeof(header)], path.data(), path.size());
    return writex(fd, buffer.data(), buffer.size());
}

// With an empty path, only the header goes out.
bool SyncConnection::SendQuit() {
    return SendRequest(ID_QUIT, "");
}

// Without stat_v2 nothing is sent and errno is ENOTSUP, which device_stat_compat takes as its cue
// to fall back to lstat.
bool SyncConnection::SendStat(const std::string& path) {
    if (!has_stat_v2) {
        errno = ENOTSUP;
        return false;
    }
    return SendRequest(ID_STAT_V2, path);
}

bool SyncConnection::SendLstat(const std::string& path) {
    return SendRequest(has_stat_v2 ? ID_LSTAT_V2 : ID_LSTAT_V1, path);
}

// The zeroing leaves every field that the version 1 reply lacks at 0. A failed read or a wrong
// reply id aborts through LOG(FATAL), so false only ever means the device reported an error for
// the path.
bool SyncConnection::FinishStat(struct stat* out) {
    memset(out, 0, sizeof(*out));
    if (has_stat_v2) {
        SyncStatReplyV2 reply;
        if (!readx(fd, &reply, sizeof(reply))) {
            PLOG(FATAL) << "protocol fault: failed to read stat response";
        }
        if (reply.id != ID_LSTAT_V2 && reply.id != ID_STAT_V2) {
            LOG(FATAL) << "protocol fault: stat response has wrong message id: " << reply.id;
        }
        if (reply.error != 0) {
            // The device's error number is converted, so callers can test errno with the host's
            // constants.
            errno = wire_errno_to_host(reply.error);
            return false;
        }
        out->st_dev = reply.dev;
        out->st_ino = reply.ino;
        out->st_mode = reply.mode;
        out->st_nlink = reply.nlink;
        out->st_uid = reply.uid;
        out->st_gid = reply.gid;
        out->st_size = reply.size;
        out->st_atime = reply.atime;
        out->st_mtime = reply.mtime;
        out->st_ctime = reply.ctime;
        return true;
    }

    SyncStatReplyV1 reply;
    if (!readx(fd, &reply, sizeof(reply))) {
        PLOG(FATAL) << "protocol fault: failed to read stat response";
    }
    if (reply.id != ID_LSTAT_V1) {
        LOG(FATAL) << "protocol fault: stat response has wrong message id: " << reply.id;
    }
    // The version 1 reply has no error code: all zeros means no such path.
    if (reply.mode == 0 && reply.size == 0 && reply.mtime == 0) {
        errno = ENOPROTOOPT;
        return false;
    }
    out->st_mode = reply.mode;
    out->st_size = reply.size;
    out->st_mtime = reply.mtime;
    // Version 1 carries only one time, so ctime copies mtime.
    out->st_ctime = reply.mtime;
    return true;
}

bool SyncConnection::SendLs(const std::string& path) {
    return SendRequest(has_ls_v2 ? ID_LIST_V2 : ID_LIST_V1, path);
}

// The version is chosen from has_ls_v2, the same flag SendLs used, so the entry layout read
// matches the request sent.
bool SyncConnection::FinishLs(const ListCallback& callback) {
    return FinishLsImpl(has_ls_v2, callback);
}

// Entries are read until ID_DONE, which returns true. A failed read, an unexpected id or an
// over-long name returns false with the listing left unfinished on the stream.
bool SyncConnection::FinishLsImpl(bool version2, const ListCallback& callback) {
    while (true) {
        uint32_t id, mode, name_length;
        uint64_t size, mtime;
        if (version2) {
            SyncDirEntryV2 entry;
            if (!readx(fd, &entry, sizeof(entry))) return false;
            id = entry.id;
            mode = entry.mode;
            size = entry.size;
            mtime = static_cast<uint64_t>(entry.mtime);
            name_length = entry.name_length;
        } else {
            SyncDirEntryV1 entry;
            if (!readx(fd, &entry, sizeof(entry))) return false;
            id = entry.id;
            mode = entry.mode;
            size = entry.size;
            mtime = entry.mtime;
            name_length = entry.name_length;
        }
        if (id == ID_DONE) return true;
        if (id != (version2 ? ID_DENT_V2 : ID_DENT_V1)) return false;
        if (name_length > kSyncMaxNameLength) return false;
        // The extra byte holds the terminating NUL. The name lives on this stack frame, so the
        // callback must copy it if it keeps it.
        char name[kSyncMaxNameLength + 1];
        if (!readx(fd, name, name_length)) return false;
        name[name_length] = '\0';
        callback(mode, size, mtime, name);
    }
}

namespace {

// The v2 request flag for a resolved compression ("any" is resolved first).
uint32_t compression_flag(CompressionType compression) {
    switch (compression) {
        case CompressionType::None:
            return kSyncFlagNone;
        case CompressionType::Brotli:
            return kSyncFlagBrotli;
        case CompressionType::LZ4:
            return kSyncFlagLZ4;
        case CompressionType::Zstd:
            return kSyncFlagZstd;
        case CompressionType::Any:
            break;
    }
    // LOG(FATAL) aborts, so the return after it is never reached.
    LOG(FATAL) << "unexpected CompressionType::Any";
    return kSyncFlagNone;
}

}  // namespace

// The message is the header (id and path length), then the path bytes, then the arguments (id
// again, mode and flags), written in one writex. Example: a 7-byte path gives sizeof(header) + 7 +
// sizeof(args) bytes, and dry_run adds kSyncFlagDryRun to the compression flag.
bool SyncConnection::SendSend2(std::string_view path, uint16_t mode, CompressionType compression,
                               bool dry_run) {
    if (path.size() > kSyncMaxPathLength) {
        Error("SendRequest failed: path too long: %zu", path.size());
        errno = ENAMETOOLONG;
        return false;
    }
    uint32_t flags = compression_flag(compression);
    if (dry_run) flags |= kSyncFlagDryRun;

    SyncRequestHeader header = {ID_SEND_V2, static_cast<uint32_t>(path.size())};
    SyncSendV2Args args = {ID_SEND_V2, mode, flags};
    std::string buffer(sizeof(header) + path.size() + sizeof(args), '\0');
    memcpy(&buffer[0], &header, sizeof(header));
    memcpy(&buffer[sizeof(header)], path.data(), path.size());
    memcpy(&buffer[sizeof(header) + path.size()], &args, sizeof(args));
    return writex(fd, buffer.data(), buffer.size());
}

// This has the same layout as SendSend2, but its arguments carry no mode and it has no dry-run
// flag.
bool SyncConnection::SendRecv2(const std::string& path, CompressionType compression) {
    if (path.size() > kSyncMaxPathLength) {
        Error("SendRequest failed: path too long: %zu", path.size());
        errno = ENAMETOOLONG;
        return false;
    }
    uint32_t flags = compression_flag(compression);

    SyncRequestHeader header = {ID_RECV_V2, static_cast<uint32_t>(path.size())};
    SyncRecvV2Args args = {ID_RECV_V2, flags};
    std::string buffer(sizeof(header) + path.size() + sizeof(args), '\0');
    memcpy(&buffer[0], &header, sizeof(header));
    memcpy(&buffer[sizeof(header)], path.data(), path.size());
    memcpy(&buffer[sizeof(header) + path.size()], &args, sizeof(args));
    return writex(fd, buffer.data(), buffer.size());
}

// An explicit choice is returned as it is, even if the device lacks it. Any prefers Zstd, then
// LZ4, then Brotli, and falls back to None.
CompressionType SyncConnection::ResolveCompressionType(CompressionType compression) const {
    if (compression != CompressionType::Any) return compression;
    if (has_sendrecv_v2_zstd) return CompressionType::Zstd;
    if (has_sendrecv_v2_lz4) return CompressionType::LZ4;
    if (has_sendrecv_v2_brotli) return CompressionType::Brotli;
    return CompressionType::None;
}

// The loop waits only when read_all is set or the queue has reached kSyncMaxPendingAcks. Otherwise
// it polls without waiting and returns true as soon as nothing is readable. Example: with read_all
// and two pending files, each ID_OKAY pops one, and the loop blocks again until the queue is
// empty.
bool SyncConnection::ReadAcknowledgements(bool read_all) {
    // The failure that broke the stream has been reported already.
    if (broken) return false;
    while (!pending_acks.empty()) {
        bool should_block = read_all || pending_acks.size() >= kSyncMaxPendingAcks;
        pollfd pfd = {fd.get(), POLLIN, 0};
        int rc = TEMP_FAILURE_RETRY(poll(&pfd, 1, should_block ? -1 : 0));
        // A poll error counts as readable: the read below reports it.
        if (rc == 0) return true;

        constexpr size_t kHeaderSize = sizeof(SyncStatusHeader);
        // A partial header is kept in ack_buffer across calls. A non-blocking call that gets only
        // part of it returns true, and a later call reads the rest.
        if (ack_buffer.size() < kHeaderSize) {
            size_t missing = kHeaderSize - ack_buffer.size();
            ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), ack_buffer.end(), missing));
            if (n <= 0) {
                Error("failed to read copy response");
                return false;
            }
            ack_buffer.resize(ack_buffer.size() + n);
            if (static_cast<size_t>(n) < missing) {
                if (should_block) continue;
                return true;
            }
        }

        SyncStatusHeader header;
        memcpy(&header, ack_buffer.data(), sizeof(header));
        // The buffer is cleared before the length check, so a faulty OKAY leaves no stale bytes
        // behind.
        if (header.id == ID_OKAY) {
            ack_buffer.resize(0);
            if (header.message_length != 0) {
                Error("received ID_OKAY with msg_len (%u != 0", header.message_length);
                return false;
            }
            CopyDone();
            continue;
        }
        if (header.id == ID_FAIL) {
            // The bound keeps the header and message within the space reserved for ack_buffer.
            if (header.message_length > kSyncMaxFailLength) {
                Error("too-long message length from daemon: msglen = %u", header.message_length);
                return false;
            }
            size_t wanted = kHeaderSize + header.message_length;
            // A failure message may arrive over several calls, like the header. The header stays
            // in the buffer until the whole message is in.
            if (ack_buffer.size() < wanted) {
                size_t bytes_left = wanted - ack_buffer.size();
                ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), ack_buffer.end(), bytes_left));
                if (n <= 0) {
                    Error("failed to read copy failure message");
                    return false;
                }
                ack_buffer.resize(ack_buffer.size() + n);
                if (static_cast<size_t>(n) < bytes_left) {
                    if (should_block) continue;
                    return true;
                }
            }
            // The failure consumes the oldest pending file. Files queued after it stay pending,
            // and false stops the caller.
            ReportDeferredCopyFailure(
                    std::string(ack_buffer.data() + kHeaderSize, header.message_length));
            ack_buffer.resize(0);
            return false;
        }
        // The buffer is not cleared here.
        Error("unexpected response from daemon: id = %#x", header.id);
        return false;
    }
    return true;
}

// pending_acks must not be empty, since pop_front on an empty deque is undefined.
void SyncConnection::CopyDone() {
    pending_acks.pop_front();
}

// The reason is read straight from the stream, so it must be the next thing there.
bool SyncConnection::ReportCopyFailure(const std::string& from, const std::string& to,
                                       const syncmsg& status) {
    return ReportCopyFailure(from, to, status,
                             [this](void* buffer, size_t length) { return readx(fd, buffer, length); });
}

// Every path returns false, so callers can return this result directly. The length check bounds
// the allocation for the reason.
bool SyncConnection::ReportCopyFailure(const std::string& from, const std::string& to,
                                       const syncmsg& status, const ReasonReader& read_reason) {
    uint32_t length = status.status.message_length;
    if (length > kSyncMaxFailLength) {
        Error("too-long message length from daemon: msglen = %u", length);
        return false;
    }
    std::string reason(length, '\0');
    if (!read_reason(reason.data(), length)) {
        Error("failed to copy '%s' to '%s'; failed to read reason (!): %s", from.c_str(),
              to.c_str(), strerror(errno));
        return false;
    }
    Error("failed to copy '%s' to '%s': remote %s", from.c_str(), to.c_str(), reason.c_str());
    return false;
}

// The reason is charged to the oldest pending file.
void SyncConnection::ReportDeferredCopyFailure(const std::string& reason) {
    auto [from, to] = std::move(pending_acks.front());
    pending_acks.pop_front();
    Error("failed to copy '%s' to '%s': remote %s", from.c_str(), to.c_str(), reason.c_str());
}

// Only the current ledger restarts; the overall ledger keeps counting across transfers.
void SyncConnection::NewTransfer() {
    current_ledger.Reset();
}

void SyncConnection::SetExpectedTotalBytes(uint64_t expected) {
    current_ledger.expected_total_bytes = expected;
    // A single expected file is marked as such, unlike ComputeExpectedTotalBytes.
    current_ledger.several_files_expected = false;
}

// Skipped files add nothing. Example: sizes 10, 20 (skipped) and 30 give an expected total of 40.
void SyncConnection::ComputeExpectedTotalBytes(const std::vector<copyinfo>& files) {
    uint64_t total = 0;
    for (const copyinfo& file : files) {
        if (!file.skip) total += file.size;
    }
    current_ledger.expected_total_bytes = total;
    current_ledger.several_files_expected = true;
}

// The counts in this and the next two methods go into both ledgers, so the overall ledger sums all
// transfers.
void SyncConnection::RecordFilesSkipped(size_t count) {
    current_ledger.files_skipped += count;
    overall_ledger.files_skipped += count;
}

void SyncConnection::RecordFilesTransferred(size_t count) {
    current_ledger.files_transferred += count;
    overall_ledger.files_transferred += count;
}

void SyncConnection::RecordBytesTransferred(size_t bytes) {
    current_ledger.bytes_transferred += bytes;
    overall_ledger.bytes_transferred += bytes;
}

// The file is counted as transferred when it is sent, before its acknowledgement. The pair names
// it if ReportDeferredCopyFailure later blames it.
void SyncConnection::RecordFileSent(std::string from, std::string to) {
    RecordFilesTransferred(1);
    pending_acks.emplace_back(std::move(from), std::move(to));
}

void SyncConnection::ReportProgress(const std::string& name, uint64_t copied, uint64_t total) {
    current_ledger.ReportProgress(printer, name, copied, total);
}

void SyncConnection::ReportTransferRate(const std::string& name, TransferDirection direction) {
    current_ledger.ReportTransferRate(printer, name, direction);
}

// The overall rate is printed with an empty name, and only when the two ledgers compare unequal.
void SyncConnection::ReportOverallTransferRate(TransferDirection direction) {
    if (current_ledger != overall_ledger) {
        overall_ledger.ReportTransferRate(printer, "", direction);
    }
}

// Without stat_v2, this fails with ENOTSUP before anything is sent.
bool device_stat(SyncConnection& sc, const std::string& path, struct stat* st) {
    return sc.SendStat(path) && sc.FinishStat(st);
}

bool device_lstat(SyncConnection& sc, const std::string& path, struct stat* st) {
    return sc.SendLstat(path) && sc.FinishStat(st);
}

// Any error other than ENOTSUP is returned as it is. Example: a link to a directory "d" makes "d/"
// statable, so the result is S_IFDIR. Any link whose "d/" fails, a dangling one included, is
// reported as a regular file. The size is zeroed because it is the link's own size, not its
// target's.
bool device_stat_compat(SyncConnection& sc, const std::string& path, struct stat* st) {
    if (device_stat(sc, path, st)) return true;
    if (errno != ENOTSUP) return false;
    if (!device_lstat(sc, path, st)) return false;
    if (S_ISLNK(st->st_mode)) {
        // Without a stat that follows links, the link's target type shows in
        // whether the path with a trailing "/" can be stated.
        st->st_size = 0;
        struct stat target;
        mode_t type = device_lstat(sc, path + "/", &target) ? S_IFDIR : S_IFREG;
        st->st_mode = (st->st_mode & ~S_IFMT) | type;
    }
    return true;
}

bool device_list_directory(SyncConnection& sc, const std::string& path,
                           const SyncConnection::ListCallback& callback) {
    return sc.SendLs(path) && sc.FinishLs(callback);
}

// Example: one source to "out/" that exists as a file is refused. One source to a missing "out/"
// passes, and two sources to anything but a directory fail.
bool destination_fits_sources(SyncConnection& sc, size_t source_count, const std::string& destination,
                              bool dst_exists, bool dst_is_dir) {
    if (dst_is_dir) return true;
    if (source_count > 1) {
        sc.Error("target '%s' is not a directory", destination.c_str());
        return false;
    }
    if (!destination.empty() && destination.back() == '/' && dst_exists) {
        sc.Error("failed to access '%s': Not a directory", destination.c_str());
        return false;
    }
    return true;
}
