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

    Block output_buffer(sc.max_data_size());
    CharSpan output_span{output_buffer.data(), output_buffer.size()};
    DecoderHolder holder;
    Decoder* decoder = nullptr;
    switch (compression) {
        case CompressionType::None:
            decoder = &holder.emplace<NullDecoder>(output_span);
            break;
        case CompressionType::Brotli:
            decoder = &holder.emplace<BrotliDecoder>(output_span);
            break;
        case CompressionType::LZ4:
            decoder = &holder.emplace<LZ4Decoder>(output_span);
            break;
        case CompressionType::Zstd:
            decoder = &holder.emplace<ZstdDecoder>(output_span);
            break;
        case CompressionType::Any:
            LOG(FATAL) << "unexpected CompressionType::Any";
    }

    const std::string display_name = name != nullptr ? std::string(name) : remote_path;
    uint64_t copied = 0;
    StreamBuffer stream(sc.raw_fd());
    while (true) {
        syncmsg message;
        if (!stream.Want(sizeof(message.data))) {
            unlink(local_path.c_str());
            sc.MarkBroken();
            return false;
        }
        memcpy(&message.data, stream.data(), sizeof(message.data));
        stream.Consume(sizeof(message.data));
        if (message.data.id == ID_DONE) {
            if (!decoder->Finish()) {
                sc.Error("unexpected ID_DONE");
                return false;
            }
        } else if (message.data.id == ID_DATA) {
            if (message.data.size > sc.max_data_size()) {
                sc.Error("msg.data.size too large: %u (max %zu)", message.data.size,
                         sc.max_data_size());
                unlink(local_path.c_str());
                sc.MarkBroken();
                return false;
            }
            if (!stream.Want(message.data.size)) {
                unlink(local_path.c_str());
                sc.MarkBroken();
                return false;
            }
            const char* payload = stream.data();
            stream.Consume(message.data.size);
            if (compression == CompressionType::None) {
                // Plain data goes to the file as it lies in the buffer.
                if (!android::base::WriteFully(local_fd, payload, message.data.size)) {
                    sc.Error("cannot write '%s': %s", local_path.c_str(), strerror(errno));
                    unlink(local_path.c_str());
                    sc.MarkBroken();
                    return false;
                }
                copied += message.data.size;
                sc.RecordBytesTransferred(message.data.size);
                sc.ReportProgress(display_name, copied, expected_size);
                continue;
            }
            decoder->Append(Block(payload, payload + message.data.size));
        } else {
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

        while (true) {
            CharSpan output;
            DecodeResult result = decoder->Decode(&output);
            if (result == DecodeResult::Failure) {
                sc.Error("decompress failed");
                unlink(local_path.c_str());
                sc.MarkBroken();
                return false;
            }
            if (output.size != 0 &&
                !android::base::WriteFully(local_fd, output.data, output.size)) {
                sc.Error("cannot write '%s': %s", local_path.c_str(), strerror(errno));
                unlink(local_path.c_str());
                sc.MarkBroken();
                return false;
            }
            copied += output.size;
            sc.RecordBytesTransferred(output.size);
            sc.ReportProgress(display_name, copied, expected_size);
            if (result == DecodeResult::NeedsInput) break;
            if (result == DecodeResult::OutputPending) continue;
            sc.RecordFilesTransferred(1);
            return true;
        }
    }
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
