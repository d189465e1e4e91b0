#include "client/file_send_pipeline.h"

#include <errno.h>
#include <unistd.h>

#include <utility>

#include <android-base/logging.h>

#include "adb/compression/compression_utils.h"

namespace {

// File reads of this size: a mebibyte fills one packet of the transport.
constexpr size_t kFileBlock = 1 << 20;
// How far the reader may run ahead of the sender.
constexpr size_t kMaxQueuedBytes = 4 << 20;

}  // namespace

FileSendPipeline::FileSendPipeline(int fd, CompressionType compression, size_t record_size)
    : reader_([this, fd, compression, record_size] { Run(fd, compression, record_size); }) {}

FileSendPipeline::~FileSendPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

bool FileSendPipeline::Put(Piece piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return cancelled_ || queued_bytes_ < kMaxQueuedBytes; });
    if (cancelled_) return false;
    queued_bytes_ += piece.data.size();
    queue_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
}

void FileSendPipeline::End(Status status, int error_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = status;
    error_number_ = error_number;
    changed_.notify_all();
}

FileSendPipeline::Status FileSendPipeline::Take(std::vector<Piece>* pieces, int* error_number) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty() || end_ != Status::kPieces; });
    if (queue_.empty()) {
        *error_number = error_number_;
        return end_;
    }
    while (!queue_.empty()) {
        queued_bytes_ -= queue_.front().data.size();
        pieces->push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    changed_.notify_all();
    return Status::kPieces;
}

void FileSendPipeline::Run(int fd, CompressionType compression, size_t record_size) {
    EncoderHolder holder;
    Encoder* encoder = nullptr;
    switch (compression) {
        case CompressionType::None:
            break;
        case CompressionType::Brotli:
            encoder = &holder.emplace<BrotliEncoder>(record_size);
            break;
        case CompressionType::LZ4:
            encoder = &holder.emplace<LZ4Encoder>(record_size);
            break;
        case CompressionType::Zstd:
            encoder = &holder.emplace<ZstdEncoder>(record_size);
            break;
        case CompressionType::Any:
            LOG(FATAL) << "unexpected CompressionType::Any";
    }

    bool reading = true;
    while (reading) {
        Block input(kFileBlock);
        ssize_t n = TEMP_FAILURE_RETRY(read(fd, input.data(), input.size()));
        if (n < 0) return End(Status::kReadError, errno);
        size_t plain_bytes = static_cast<size_t>(n);
        if (n == 0) {
            reading = false;
            if (encoder) encoder->Finish();
        } else if (!encoder) {
            input.resize(plain_bytes);
            if (!Put(Piece{std::move(input), plain_bytes})) return;
            continue;
        } else {
            input.resize(plain_bytes);
            encoder->Append(std::move(input));
        }
        if (!encoder) break;

        while (true) {
            Block output;
            EncodeStatus status = encoder->Encode(&output);
            if (status == EncodeStatus::Failure) return End(Status::kEncodeError, 0);
            if (!output.empty() || plain_bytes != 0) {
                if (!Put(Piece{std::move(output), plain_bytes})) return;
                plain_bytes = 0;
            }
            if (status == EncodeStatus::OutputPending) continue;
            if (status == EncodeStatus::NeedsInput) {
                // Input asked for after the end was signalled: the encoder
                // cannot finish.
                if (!reading) return End(Status::kEncodeError, 0);
                break;
            }
            reading = false;  // Finished
            break;
        }
    }
    End(Status::kEnd, 0);
}
