// Sending files over the sync connection: the small-file single write, the
// version 2 stream with compression and dry run, and the version 1 stream.
#include "client/file_sync_client.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_io.h"
#include "adb/compression/compression_utils.h"
#include "client/file_send_pipeline.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// Appends the bytes of a header struct or payload exactly as they lie in memory, so a whole
// request can be built by simple concatenation.
void append_bytes(std::string* buffer, const void* data, size_t length) {
    buffer->append(static_cast<const char*>(data), length);
}

}  // namespace

// Stats the path before opening it, and takes the size from that stat to serve as the progress
// total. A failure in either step is reported through Error, and *size is then left untouched.
bool SyncConnection::OpenLocalFile(const std::string& local_path, unique_fd* out,
                                   uint64_t* size) {
    struct stat st;
    if (stat(local_path.c_str(), &st) != 0) {
        Error("cannot stat '%s': %s", local_path.c_str(), strerror(errno));
        return false;
    }
    out->reset(TEMP_FAILURE_RETRY(open(local_path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (*out < 0) {
        Error("opening '%s' locally failed: %s", local_path.c_str(), strerror(errno));
        return false;
    }
    *size = st.st_size;
    return true;
}

bool SyncConnection::SendSmallFile(const std::string& path, uint16_t mode,
                                   const std::string& local_path, const std::string& remote_path,
                                   uint32_t mtime, const char* data, size_t data_length,
                                   bool dry_run) {
    // Only the version 2 request carries the dry-run flag.
    if (dry_run) {
        // The version 1 single write cannot express a dry run, so it goes through SendLargeFile
        // with compression None. That path also checks whether the device supports dry run.
        return SendLargeFile(path, mode, local_path, remote_path, mtime, CompressionType::None,
                             true);
    }
    // The version 1 request names the file as "path,mode" with the mode in decimal. For example,
    // "/sdcard/a.txt" with mode 33188 gives "/sdcard/a.txt,33188".
    std::string path_and_mode = StringPrintf("%s,%d", path.c_str(), mode);
    // The limit applies to the combined "path,mode" string, not to the path alone. errno is set so
    // that callers see ENAMETOOLONG, the same way they would after a failed system call.
    if (path_and_mode.size() > kSyncMaxPathLength) {
        Error("SendSmallFile failed: path too long: %zu", path_and_mode.size());
        errno = ENAMETOOLONG;
        return false;
    }

    // The request, one DATA record holding all the bytes, and DONE all go out in a single write.
    // The reservation is exactly the sum of those five parts, so appending never reallocates.
    std::string buffer;
    buffer.reserve(sizeof(SyncRequestHeader) + path_and_mode.size() + sizeof(SyncDataHeader) +
                   data_length + sizeof(SyncDataHeader));
    SyncRequestHeader request = {ID_SEND_V1, static_cast<uint32_t>(path_and_mode.size())};
    append_bytes(&buffer, &request, sizeof(request));
    buffer += path_and_mode;
    SyncDataHeader data_header = {ID_DATA, static_cast<uint32_t>(data_length)};
    append_bytes(&buffer, &data_header, sizeof(data_header));
    append_bytes(&buffer, data, data_length);
    // In DONE, the size field carries the modification time rather than a length.
    SyncDataHeader done = {ID_DONE, mtime};
    append_bytes(&buffer, &done, sizeof(done));

    if (!WriteOrDie(local_path, remote_path, buffer.data(), buffer.size())) return false;
    RecordFileSent(local_path, remote_path);
    RecordBytesTransferred(data_length);
    // All the bytes left in that one write, so progress is reported once, already complete.
    ReportProgress(remote_path, data_length, data_length);
    return true;
}

bool SyncConnection::SendLargeFile(const std::string& path, uint16_t mode,
                                   const std::string& local_path, const std::string& remote_path,
                                   uint32_t mtime, CompressionType compression, bool dry_run) {
    // Dry run depends on its own device feature. It is checked before anything is opened or sent.
    if (dry_run && !has_sendrecv_v2_dry_run_send) {
        Error("dry-run not supported by the device");
        return false;
    }
    // Devices without version 2 use the version 1 stream. On that path the compression argument is
    // not used.
    if (!has_sendrecv_v2) {
        return SendLargeFileLegacy(path, mode, local_path, remote_path, mtime);
    }
    // The resolved type goes both into the request and into the pipeline, so the device is told
    // the same compression the pipeline encodes with.
    compression = ResolveCompressionType(compression);

    // The local file is opened before the request goes out, so that a
    // missing file never leaves the device waiting for data.
    unique_fd local_fd;
    uint64_t total = 0;
    if (!OpenLocalFile(local_path, &local_fd, &total)) return false;

    if (!SendSend2(path, mode, compression, dry_run)) {
        Error("failed to send ID_SEND_V2 message '%s': %s", path.c_str(), strerror(errno));
        return false;
    }

    // Reading and compressing run on a thread of their own; this thread
    // writes the records.
    FileSendPipeline pipeline(local_fd.get(), compression, max_data_size_);
    std::vector<FileSendPipeline::Piece> pieces;
    std::vector<iovec> iov;
    uint64_t copied = 0;
    while (true) {
        pieces.clear();
        int error_number = 0;
        // Take fills pieces with the blocks the pipeline has ready. On a read or encode error the
        // request is already out and the device is expecting records, so the connection is marked
        // broken.
        FileSendPipeline::Status status = pipeline.Take(&pieces, &error_number);
        if (status == FileSendPipeline::Status::kReadError) {
            Error("reading '%s' locally failed: %s", local_path.c_str(), strerror(error_number));
            broken = true;
            return false;
        }
        if (status == FileSendPipeline::Status::kEncodeError) {
            Error("compressing '%s' locally failed", local_path.c_str());
            broken = true;
            return false;
        }
        if (status == FileSendPipeline::Status::kEnd) break;

        // Each record leaves in one gathered write of its header and its
        // bytes, straight from the block they were read or compressed into.
        size_t plain_bytes = 0;
        for (const FileSendPipeline::Piece& piece : pieces) {
            plain_bytes += piece.plain_bytes;
            // A piece larger than one record is split into records of at most max_data_size_. For
            // example, with a 65536 limit, a 150000-byte piece becomes records of 65536, 65536 and
            // 18928 bytes.
            for (size_t offset = 0; offset < piece.data.size(); offset += max_data_size_) {
                size_t length = std::min(max_data_size_, piece.data.size() - offset);
                SyncDataHeader header = {ID_DATA, static_cast<uint32_t>(length)};
                // The header lives on the stack only for this write, which finishes before the
                // next loop pass overwrites it.
                iov = {{&header, sizeof(header)},
                       {const_cast<char*>(piece.data.data()) + offset, length}};
                if (!WriteOrDie(local_path, remote_path, iov)) return false;
            }
        }
        // Progress adds each piece's plain_bytes rather than the bytes written, so it stays
        // comparable with total, the size taken from stat.
        if (plain_bytes != 0) {
            RecordBytesTransferred(plain_bytes);
            copied += plain_bytes;
            ReportProgress(remote_path, copied, total);
        }
    }

    // The file is recorded as sent before DONE goes out. DONE carries mtime in its size field.
    RecordFileSent(local_path, remote_path);
    SyncDataHeader done = {ID_DONE, mtime};
    return WriteOrDie(local_path, remote_path, &done, sizeof(done));
}

bool SyncConnection::SendLargeFileLegacy(const std::string& path, uint16_t mode,
                                         const std::string& local_path,
                                         const std::string& remote_path, uint32_t mtime) {
    unique_fd local_fd;
    uint64_t total = 0;
    if (!OpenLocalFile(local_path, &local_fd, &total)) return false;

    std::string path_and_mode = StringPrintf("%s,%d", path.c_str(), mode);
    if (!SendRequest(ID_SEND_V1, path_and_mode)) {
        Error("failed to send ID_SEND_V1 message '%s': %s", path_and_mode.c_str(),
              strerror(errno));
        return false;
    }

    // One block holds room for the header in front and the read data directly behind it. Each
    // record is therefore read straight into place and written with one call; a 1000-byte read
    // becomes a write of sizeof(SyncDataHeader) + 1000 bytes.
    Block record(sizeof(SyncDataHeader) + max_data_size_);
    uint64_t copied = 0;
    while (true) {
        ssize_t n = TEMP_FAILURE_RETRY(
                read(local_fd.get(), record.data() + sizeof(SyncDataHeader), max_data_size_));
        if (n < 0) {
            Error("reading '%s' locally failed: %s", local_path.c_str(), strerror(errno));
            broken = true;
            return false;
        }
        // At end of file, DONE closes the stream. An empty file therefore sends DONE alone.
        if (n == 0) {
            RecordFileSent(local_path, remote_path);
            SyncDataHeader done = {ID_DONE, mtime};
            return WriteOrDie(local_path, remote_path, &done, sizeof(done));
        }
        SyncDataHeader header = {ID_DATA, static_cast<uint32_t>(n)};
        memcpy(record.data(), &header, sizeof(header));
        if (!WriteOrDie(local_path, remote_path, record.data(), sizeof(header) + n)) {
            return false;
        }
        RecordBytesTransferred(n);
        copied += n;
        ReportProgress(remote_path, copied, total);
    }
}

bool SyncConnection::WriteOrDie(const std::string& from, const std::string& to, const void* data,
                                size_t data_length) {
    // This either writes every byte or hands the failure to ReportWriteFailure, which returns
    // false and marks the connection broken in every case.
    if (writex(fd, data, data_length)) return true;
    return ReportWriteFailure(from, to, data_length);
}

bool SyncConnection::WriteOrDie(const std::string& from, const std::string& to,
                                std::vector<iovec>& iov) {
    size_t total = 0;
    // The summed length is used only in the error message.
    for (const iovec& piece : iov) total += piece.iov_len;
    if (writev_fully(fd, iov.data(), iov.size())) return true;
    return ReportWriteFailure(from, to, total);
}

bool SyncConnection::ReportWriteFailure(const std::string& from, const std::string& to,
                                        size_t data_length) {
    // A device that refuses a file says why and closes the stream; the write
    // then fails as reset (ECONNRESET) or as a closed peer (errno 0).
    if (errno == ECONNRESET || errno == 0) {
        // The device's reason arrives as a status record. Only an ID_FAIL record is passed on to
        // ReportCopyFailure; anything else is reported by its id.
        syncmsg status;
        if (!readx(fd, &status.status, sizeof(status.status))) {
            Error("failed to copy '%s' to '%s': no response: %s", from.c_str(), to.c_str(),
                  errno != 0 ? strerror(errno) : "connection closed");
        } else if (status.status.id == ID_FAIL) {
            ReportCopyFailure(from, to, status);
        } else {
            Error("failed to copy '%s' to '%s': not ID_FAIL: %d", from.c_str(), to.c_str(),
                  status.status.id);
        }
    } else {
        Error("%zu-byte write failed: %s", data_length, strerror(errno));
    }
    // Every branch here leaves the connection broken, so no later request goes out on a stream
    // whose state is unknown.
    broken = true;
    return false;
}
