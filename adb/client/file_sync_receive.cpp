// Receiving one file over the sync connection, version 1 (plain data) or
// version 2 (through the decoder of the chosen compression). Every failure
// after the local file was created removes it again, so that no partial file
// is left behind.
#include "client/file_sync_client.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <android-base/file.h>
#include <android-base/logging.h>

#include "adb/adb_io.h"
#include "adb/compression/compression_utils.h"
#include "client/file_receive_pipeline.h"

using android::base::unique_fd;

namespace {

bool create_local_file(SyncConnection& sc, const std::string& local_path, unique_fd* out) {
    unlink(local_path.c_str());
    out->reset(TEMP_FAILURE_RETRY(
            open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
    if (*out < 0) {
        sc.Error("cannot create '%s': %s", local_path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The sync stream read through a buffer of about a mebibyte, so that the
// records of a file cost a system call per buffer, not two per record.
class StreamBuffer {
  public:
    explicit StreamBuffer(int fd) : fd_(fd), buffer_(kCapacity) {}

    // Makes at least n bytes (at most a record with its header) available at
    // data(). False at the end of the stream (errno 0) or on an error.
    bool Want(size_t n) {
        if (end_ - start_ >= n) return true;
        if (start_ + n > buffer_.size()) {
            memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        while (end_ - start_ < n) {
            ssize_t r = TEMP_FAILURE_RETRY(read(fd_, buffer_.data() + end_, buffer_.size() - end_));
            if (r <= 0) {
                if (r == 0) errno = 0;
                return false;
            }
            end_ += static_cast<size_t>(r);
        }
        return true;
    }
    const char* data() const { return buffer_.data() + start_; }
    void Consume(size_t n) { start_ += n; }

  private:
    static constexpr size_t kCapacity = (1 << 20) + sizeof(SyncDataHeader) + kSyncMaxDataSize;
    int fd_;
    std::vector<char> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
};

bool receive_file_v1(SyncConnection& sc, const std::string& remote_path,
                     const std::string& local_path, const char* name, uint64_t expected_size) {
    // The local file comes first: once the request is out the device sends
    // the whole file, and a failure then would leave it unread in the stream.
    unique_fd local_fd;
    if (!create_local_file(sc, local_path, &local_fd)) return false;
    if (!sc.SendRequest(ID_RECV_V1, remote_path)) {
        unlink(local_path.c_str());
        return false;
    }

    const std::string display_name = name != nullptr ? std::string(name) : remote_path;
    std::vector<char> buffer(sc.max_data_size());
    uint64_t copied = 0;
    while (true) {
        syncmsg message;
        if (!readx(sc.raw_fd(), &message.data, sizeof(message.data))) {
            unlink(local_path.c_str());
            sc.MarkBroken();
            return false;
        }
        if (message.data.id == ID_DONE) break;
        if (message.data.id != ID_DATA) {
            unlink(local_path.c_str());
            sc.ReportCopyFailure(remote_path, local_path, message);
            return false;
        }
        if (message.data.size > sc.max_data_size()) {
            sc.Error("msg.data.size too large: %u (max %zu)", message.data.size,
                     sc.max_data_size());
            unlink(local_path.c_str());
            sc.MarkBroken();
            return false;
        }
        if (!readx(sc.raw_fd(), buffer.data(), message.data.size)) {
            unlink(local_path.c_str());
            sc.MarkBroken();
            return false;
        }
        if (!android::base::WriteFully(local_fd, buffer.data(), message.data.size)) {
            sc.Error("cannot write '%s': %s", local_path.c_str(), strerror(errno));
            unlink(local_path.c_str());
            sc.MarkBroken();
            return false;
        }
        copied += message.data.size;
        sc.RecordBytesTransferred(message.data.size);
        sc.ReportProgress(display_name, copied, expected_size);
    }
    sc.RecordFilesTransferred(1);
    return true;
}

bool receive_file_v2(SyncConnection& sc, const std::string& remote_path,
                     const std::string& local_path, const char* name, uint64_t expected_size,
                     CompressionType compression) {
    compression = sc.ResolveCompressionType(compression);
    unique_fd local_fd;
    if (!create_local_file(sc, local_path, &local_fd)) return false;
    if (!sc.SendRecv2(remote_path, compression)) {
        unlink(local_path.c_str());
        return false;
    }

    // This thread reads the stream; decoding and writing the file run on a
    // thread of their own, fed with the records' data in blocks of a mebibyte.
    FileReceivePipeline pipeline(local_fd.get(), compression);
    constexpr size_t kBatch = 1 << 20;
    Block batch(kBatch);
    size_t batched = 0;
    auto hand_over = [&] {
        if (batched == 0) return true;
        batch.resize(batched);
        bool accepted = pipeline.Put(std::move(batch));
        batch = Block(kBatch);
        batched = 0;
        return accepted;
    };

    const std::string display_name = name != nullptr ? std::string(name) : remote_path;
    uint64_t reported = 0;
    auto report_progress = [&] {
        uint64_t written = pipeline.written();
        if (written == reported) return;
        sc.RecordBytesTransferred(written - reported);
        reported = written;
        sc.ReportProgress(display_name, written, expected_size);
    };
    auto fail = [&] {
        unlink(local_path.c_str());
        sc.MarkBroken();
        return false;
    };

    StreamBuffer stream(sc.raw_fd());
    bool writer_ok = true;
    while (writer_ok) {
        syncmsg message;
        if (!stream.Want(sizeof(message.data))) return fail();
        memcpy(&message.data, stream.data(), sizeof(message.data));
        stream.Consume(sizeof(message.data));
        if (message.data.id == ID_DONE) break;
        if (message.data.id == ID_DATA) {
            if (message.data.size > sc.max_data_size()) {
                sc.Error("msg.data.size too large: %u (max %zu)", message.data.size,
                         sc.max_data_size());
                return fail();
            }
            if (!stream.Want(message.data.size)) return fail();
            if (batched + message.data.size > kBatch) writer_ok = hand_over();
            memcpy(batch.data() + batched, stream.data(), message.data.size);
            batched += message.data.size;
            stream.Consume(message.data.size);
            report_progress();
            continue;
        }
        // The failure's reason follows, possibly read ahead already.
        unlink(local_path.c_str());
        sc.ReportCopyFailure(remote_path, local_path, message,
                             [&stream](void* buffer, size_t length) {
                                 if (!stream.Want(length)) return false;
                                 memcpy(buffer, stream.data(), length);
                                 stream.Consume(length);
                                 return true;
                             });
        return false;
    }

    // Reached at DONE, or early when the writer failed.
    hand_over();
    int error_number = 0;
    FileReceivePipeline::Result result = pipeline.Finish(&error_number);
    if (result == FileReceivePipeline::Result::kDecodeFailed) {
        sc.Error("decompress failed");
        return fail();
    }
    if (result == FileReceivePipeline::Result::kWriteFailed) {
        sc.Error("cannot write '%s': %s", local_path.c_str(), strerror(error_number));
        return fail();
    }
    report_progress();
    sc.RecordFilesTransferred(1);
    return true;
}

}  // namespace

bool receive_one_file(SyncConnection& sc, const std::string& remote_path,
                      const std::string& local_path, const char* display_name,
                      uint64_t expected_size, CompressionType compression) {
    if (sc.HaveSendRecv2()) {
        return receive_file_v2(sc, remote_path, local_path, display_name, expected_size,
                               compression);
    }
    return receive_file_v1(sc, remote_path, local_path, display_name, expected_size);
}
