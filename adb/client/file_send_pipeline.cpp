/*
 * Reads a file on a reader thread and hands its pieces to the sending thread, compressed on an
 * encoder thread when a compression is chosen. With no compression the reader puts file blocks
 * straight into queue_. Otherwise it fills input_, at most two blocks, and the encoder turns those
 * into pieces for queue_. Each piece carries the count of plain file bytes it accounts for. Take
 * gives the sender everything queued at once, or the end status once the queue is empty. One mutex
 * guards both queues, with changed_ for the output side and input_changed_ for the input side.
 */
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
// File blocks the reader may hold ready for the codec: one being compressed
// while the next is read.
constexpr size_t kMaxQueuedInputBlocks = 2;
// The sender is woken once this much is queued (or at the end), not once per
// small compressed piece.
constexpr size_t kWakeBytes = 256 << 10;

}  // namespace

FileSendPipeline::FileSendPipeline(int fd, CompressionType compression, size_t record_size) {
    bool encoding = compression != CompressionType::None;
    if (encoding) {
        encoder_ = std::thread([this, compression, record_size] {
            Encode(compression, record_size);
        });
    }
    // The threads are started in the body, after every member has been built.
    reader_ = std::thread([this, fd, encoding] { Read(fd, encoding); });
}

FileSendPipeline::~FileSendPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cancelling makes Put, PutInput and TakeInput return false, so both threads return and
        // the joins finish once any read in progress has returned.
        cancelled_ = true;
    }
    changed_.notify_all();
    input_changed_.notify_all();
    reader_.join();
    if (encoder_.joinable()) encoder_.join();
}

bool FileSendPipeline::Put(Piece piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    // As on the receiving side, the check comes before adding, so the queue may pass 4 MiB by one
    // piece.
    changed_.wait(lock, [this] { return cancelled_ || queued_bytes_ < kMaxQueuedBytes; });
    if (cancelled_) return false;
    queued_bytes_ += piece.data.size();
    queue_.push_back(std::move(piece));
    // Small compressed pieces collect until this much is queued: with 100 KiB pieces, the third
    // brings 300 KiB and wakes the sender. Fewer bytes wait for a later Put or for End.
    if (queued_bytes_ >= kWakeBytes) changed_.notify_all();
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
    // The end status is reported only after every queued piece has been taken.
    changed_.wait(lock, [this] { return !queue_.empty() || end_ != Status::kPieces; });
    if (queue_.empty()) {
        *error_number = error_number_;
        return end_;
    }
    // The whole queue goes out in one call, so the sender gets pieces in batches.
    while (!queue_.empty()) {
        queued_bytes_ -= queue_.front().data.size();
        pieces->push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    changed_.notify_all();
    return Status::kPieces;
}

bool FileSendPipeline::PutInput(Block block) {
    std::unique_lock<std::mutex> lock(mutex_);
    input_changed_.wait(
            lock, [this] { return cancelled_ || input_.size() < kMaxQueuedInputBlocks; });
    if (cancelled_) return false;
    input_.push_back(std::move(block));
    input_changed_.notify_all();
    return true;
}

void FileSendPipeline::EndInput(Status status, int error_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_end_ = status;
    input_error_number_ = error_number;
    input_changed_.notify_all();
}

bool FileSendPipeline::TakeInput(Block* block, Status* end, int* error_number) {
    std::unique_lock<std::mutex> lock(mutex_);
    input_changed_.wait(lock, [this] {
        return cancelled_ || !input_.empty() || input_end_ != Status::kPieces;
    });
    if (cancelled_) return false;
    *end = Status::kPieces;
    // A block and an end status are never returned together: *end stays kPieces while blocks
    // remain.
    if (!input_.empty()) {
        *block = std::move(input_.front());
        input_.pop_front();
        input_changed_.notify_all();
    } else {
        *end = input_end_;
        *error_number = input_error_number_;
    }
    return true;
}

void FileSendPipeline::Read(int fd, bool encoding) {
    while (true) {
        Block input(kFileBlock);
        // TEMP_FAILURE_RETRY repeats the read on EINTR; a short read simply gives a smaller block.
        ssize_t n = TEMP_FAILURE_RETRY(read(fd, input.data(), input.size()));
        if (n <= 0) {
            Status status = n < 0 ? Status::kReadError : Status::kEnd;
            int error_number = n < 0 ? errno : 0;
            // Zero bytes is the end of the file and a negative count a read error; the status goes
            // to whichever stage comes next.
            return encoding ? EndInput(status, error_number) : End(status, error_number);
        }
        size_t plain_bytes = static_cast<size_t>(n);
        input.resize(plain_bytes);
        bool taken = encoding ? PutInput(std::move(input))
                              : Put(Piece{std::move(input), plain_bytes});
        if (!taken) return;
    }
}

void FileSendPipeline::Encode(CompressionType compression, size_t record_size) {
    EncoderHolder holder;
    Encoder* encoder = nullptr;
    switch (compression) {
        case CompressionType::Brotli:
            encoder = &holder.emplace<BrotliEncoder>(record_size);
            break;
        case CompressionType::LZ4:
            encoder = &holder.emplace<LZ4Encoder>(record_size);
            break;
        case CompressionType::Zstd:
            encoder = &holder.emplace<ZstdEncoder>(record_size);
            break;
        case CompressionType::None:
        case CompressionType::Any:
            // LOG(FATAL) ends the process; the constructor starts this thread only for a
            // compression other than None, and Any has to be resolved earlier.
            LOG(FATAL) << "unexpected CompressionType " << static_cast<int>(compression);
    }

    while (true) {
        Block input;
        Status end = Status::kPieces;
        int error_number = 0;
        if (!TakeInput(&input, &end, &error_number)) return;
        // A read error is passed on without finishing the encoder; pieces already queued stay
        // ahead of it.
        if (end == Status::kReadError) return End(end, error_number);
        bool last = end == Status::kEnd;
        if (!Compress(encoder, std::move(input), last)) return;
        if (last) return End(Status::kEnd, 0);
    }
}

// Feeds one file block (or the end) to the encoder and queues what it gives.
// False when the pipeline ended here (encoder failure or cancellation).
bool FileSendPipeline::Compress(Encoder* encoder, Block input, bool last) {
    // Counted before the move; the end call counts zero.
    size_t plain_bytes = input.size();
    if (last) {
        encoder->Finish();
    } else {
        encoder->Append(std::move(input));
    }
    while (true) {
        Block output;
        EncodeStatus status = encoder->Encode(&output);
        if (status == EncodeStatus::Failure) {
            End(Status::kEncodeError, 0);
            return false;
        }
        // The plain byte count rides on the first piece of this input only, so the counts over all
        // pieces add up to the file size. Example: a 1 MiB block that comes out as two pieces
        // gives counts of 1 MiB and 0. An empty output is still queued when it carries plain
        // bytes.
        if (!output.empty() || plain_bytes != 0) {
            if (!Put(Piece{std::move(output), plain_bytes})) return false;
            plain_bytes = 0;
        }
        // OutputPending means the encoder has more to give for the same input.
        if (status == EncodeStatus::OutputPending) continue;
        if (status == EncodeStatus::NeedsInput && last) {
            // Input asked for after the end was signalled: the encoder
            // cannot finish.
            End(Status::kEncodeError, 0);
            return false;
        }
        // Any other status ends this block's pass.
        return true;
    }
}
