#pragma once

// The client end of the device's file-sync service: one "sync:" stream per
// command, over which paths are stated and listed and files are sent and
// received. Sending is pipelined: the device's status for each sent file is
// read later from a queue of pending acknowledgements, so that many small
// files do not each wait for a reply.
//
// Messages, progress and rate lines go through the connection's LinePrinter
// into the command line's captured output. Failures print an "adb: error: "
// line and return false; the caller decides the exit code.

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <android-base/unique_fd.h>

#include "adb/transport.h"
#include "adb/types.h"
#include "client/compression_type.h"
#include "client/file_sync_protocol.h"
#include "client/line_printer.h"
#include "client/transfer_ledger.h"

// One file or directory to copy. A directory's paths end in "/".
struct copyinfo {
    // Both directories get a trailing "/" when they lack one, the name is
    // appended to each, and a directory mode adds a trailing "/" again.
    copyinfo(const std::string& local_dir, const std::string& remote_dir, const std::string& name,
             unsigned int mode);

    std::string local_path;
    std::string remote_path;
    int64_t mtime = 0;
    uint32_t mode;
    uint64_t size = 0;
    bool skip = false;
};

class SyncConnection {
  public:
    // Opens "sync:" on the selected device through the server. Check IsValid().
    SyncConnection();
    // Over a "sync:" stream opened elsewhere, with the device's feature list.
    SyncConnection(android::base::unique_fd fd, FeatureList features);
    // Ends the exchange ("QUIT", then waits for the device to close).
    ~SyncConnection();

    SyncConnection(const SyncConnection&) = delete;
    SyncConnection& operator=(const SyncConnection&) = delete;

    bool IsValid() const { return fd.get() >= 0; }
    // A file was abandoned half sent or half received: the device's end of
    // the exchange is unknown, so nothing more can go over this stream.
    bool IsBroken() const { return broken; }
    void MarkBroken() { broken = true; }

    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Println(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Requests and replies.
    bool SendRequest(int id, const std::string& path);
    bool SendQuit();
    bool SendStat(const std::string& path);
    bool SendLstat(const std::string& path);
    bool FinishStat(struct stat* out);
    bool SendLs(const std::string& path);
    using ListCallback =
            std::function<void(uint32_t mode, uint64_t size, uint64_t mtime, const char* name)>;
    bool FinishLs(const ListCallback& callback);
    bool SendSend2(std::string_view path, uint16_t mode, CompressionType compression,
                   bool dry_run);
    bool SendRecv2(const std::string& path, CompressionType compression);

    bool SendSmallFile(const std::string& path, uint16_t mode, const std::string& local_path,
                       const std::string& remote_path, uint32_t mtime, const char* data,
                       size_t data_length, bool dry_run);
    bool SendLargeFile(const std::string& path, uint16_t mode, const std::string& local_path,
                       const std::string& remote_path, uint32_t mtime,
                       CompressionType compression, bool dry_run);
    bool SendLargeFileLegacy(const std::string& path, uint16_t mode,
                             const std::string& local_path, const std::string& remote_path,
                             uint32_t mtime);

    // Writes the whole buffer. On failure it reports why (reading the
    // device's refusal when the device closed the stream), marks the
    // connection broken and returns false.
    bool WriteOrDie(const std::string& from, const std::string& to, const void* data,
                    size_t data_length);
    // The same for a gathered write; the iovecs are consumed.
    bool WriteOrDie(const std::string& from, const std::string& to, std::vector<iovec>& iov);

    // Reads the statuses of sent files: only what is readable now, unless
    // read_all or kSyncMaxPendingAcks are pending. False after a failure.
    bool ReadAcknowledgements(bool read_all = false);
    void CopyDone();
    bool ReportCopyFailure(const std::string& from, const std::string& to,
                           const syncmsg& status);
    // The same with the reason read by read_reason (from bytes read ahead).
    using ReasonReader = std::function<bool(void* buffer, size_t length)>;
    bool ReportCopyFailure(const std::string& from, const std::string& to,
                           const syncmsg& status, const ReasonReader& read_reason);
    void ReportDeferredCopyFailure(const std::string& reason);

    // Features.
    const FeatureList& Features() const { return features; }
    bool HaveSendRecv2() const { return has_sendrecv_v2; }
    bool HaveSendRecv2Brotli() const { return has_sendrecv_v2_brotli; }
    bool HaveSendRecv2LZ4() const { return has_sendrecv_v2_lz4; }
    bool HaveSendRecv2Zstd() const { return has_sendrecv_v2_zstd; }
    bool HaveSendRecv2DryRunSend() const { return has_sendrecv_v2_dry_run_send; }
    CompressionType ResolveCompressionType(CompressionType compression) const;

    // Counting and reporting.
    void NewTransfer();
    void SetExpectedTotalBytes(uint64_t expected);
    void ComputeExpectedTotalBytes(const std::vector<copyinfo>& files);
    void RecordFilesSkipped(size_t count);
    void RecordFilesTransferred(size_t count);
    void RecordBytesTransferred(size_t bytes);
    void RecordFileSent(std::string from, std::string to);
    void ReportProgress(const std::string& name, uint64_t copied, uint64_t total);
    void ReportTransferRate(const std::string& name, TransferDirection direction);
    void ReportOverallTransferRate(TransferDirection direction);

    size_t max_data_size() const { return max_data_size_; }
    int raw_fd() const { return fd.get(); }

  private:
    void ComputeFeatureFlags();
    bool ReportWriteFailure(const std::string& from, const std::string& to, size_t data_length);
    bool FinishLsImpl(bool version2, const ListCallback& callback);
    // Opens the local file for sending and stats it, or reports why not.
    bool OpenLocalFile(const std::string& local_path, android::base::unique_fd* out,
                       uint64_t* size);

    android::base::unique_fd fd;
    size_t max_data_size_ = kSyncMaxDataSize;
    std::deque<std::pair<std::string, std::string>> pending_acks;
    Block ack_buffer;
    FeatureList features;
    bool has_stat_v2 = false;
    bool has_ls_v2 = false;
    bool has_sendrecv_v2 = false;
    bool has_sendrecv_v2_brotli = false;
    bool has_sendrecv_v2_lz4 = false;
    bool has_sendrecv_v2_zstd = false;
    bool has_sendrecv_v2_dry_run_send = false;
    TransferLedger overall_ledger;
    TransferLedger current_ledger;
    LinePrinter printer;
    bool broken = false;
};

// Stat that follows links (needs stat_v2; errno ENOTSUP without it).
bool device_stat(SyncConnection& sc, const std::string& path, struct stat* st);
bool device_lstat(SyncConnection& sc, const std::string& path, struct stat* st);
// Stat for devices without stat_v2 as well: a link's type is told by
// stating the path with a trailing "/".
bool device_stat_compat(SyncConnection& sc, const std::string& path, struct stat* st);
bool device_list_directory(SyncConnection& sc, const std::string& path,
                           const SyncConnection::ListCallback& callback);

// Receives one file, version 2 (with the decoder for the compression) when the
// device has sendrecv_v2. display_name, when not null, names the file in
// progress lines. A failure removes the partly written local file.
bool receive_one_file(SyncConnection& sc, const std::string& remote_path,
                      const std::string& local_path, const char* display_name,
                      uint64_t expected_size, CompressionType compression);

// The file commands' operations, each over a connection of its own. They print
// through the connection and return false on any failure.

// Lists one device directory on the process's standard output (not the
// captured output), "." and ".." included, as "%08x %08llx %08llx %s\n" of
// mode, size, mtime and name.
bool do_sync_ls(const char* path);
// Pushes files and trees; with sync, files whose device mtime matches are skipped.
// Several sources need a folder as destination, and a destination written
// with a trailing "/" that exists must be a folder; reports the error otherwise.
bool destination_fits_sources(SyncConnection& sc, size_t source_count, const std::string& destination,
                              bool dst_exists, bool dst_is_dir);

bool push_to_device(const std::vector<const char*>& sources, const char* destination, bool sync,
                    CompressionType compression, bool dry_run);
// Pulls files and trees; display_name (may be null) names single files in progress lines.
bool pull_from_device(const std::vector<const char*>& sources, const char* destination,
                      bool copy_attributes, CompressionType compression,
                      const char* display_name);
// Pushes the files of a local tree that differ in size or mtime from the device's.
bool sync_directory(const std::string& local, const std::string& remote, bool list_only,
                    CompressionType compression, bool dry_run);

// The inner operations of the commands above, on an open connection.
bool send_one_file(SyncConnection& sc, const std::string& local_path,
                   const std::string& remote_path, uint32_t mtime, uint32_t mode, bool sync,
                   CompressionType compression, bool dry_run);
bool push_directory_tree(SyncConnection& sc, const std::string& local_dir,
                         const std::string& remote_dir, bool check_timestamps, bool list_only,
                         CompressionType compression, bool dry_run);
bool collect_local_files(SyncConnection& sc, std::vector<copyinfo>* files,
                         std::vector<std::string>* device_directories,
                         const std::string& local_dir, const std::string& remote_dir);
bool pull_directory_tree(SyncConnection& sc, const std::string& remote_dir,
                         const std::string& local_dir, bool copy_attributes,
                         CompressionType compression);
bool remote_build_list(SyncConnection& sc, std::vector<copyinfo>* files,
                       const std::string& remote_dir, const std::string& local_dir);
// Sets both times to mtime and the mode less the process's umask; 0 on success.
int apply_time_and_mode(const std::string& local_path, int64_t mtime, uint32_t mode);
