/*
 * A producer and consumer pair. The receiving thread hands blocks to Put; a writer thread, started
 * by the constructor, runs Run, which takes them with Take, decodes them when the data is
 * compressed and writes the result to fd. One mutex and one condition variable guard the queue and
 * the flags. Put blocks while 4 MiB is queued, Finish sets ended_ and waits for done_, and the
 * destructor sets cancelled_ and joins. A failure is recorded with Fail and read back by Finish.
 */
#include "client/file_receive_pipeline.h"

#include <errno.h>

#include <utility>

#include <android-base/file.h>
#include <android-base/logging.h>

#include "adb/compression/compression_utils.h"

namespace {

// Decoded data reaches the file in writes of up to this much.
constexpr size_t kOutputBlock = 1 << 20;
// How far the receiver may run ahead of the writer.
constexpr size_t kMaxQueuedBytes = 4 << 20;

}  // namespace

FileReceivePipeline::FileReceivePipeline(int fd, CompressionType compression)
    : writer_([this, fd, compression] { Run(fd, compression); }) {}

FileReceivePipeline::~FileReceivePipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After Finish the writer has already stopped and this has no effect; before it, Take
        // returns false and any queued data is dropped.
        cancelled_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

bool FileReceivePipeline::Put(Block data) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The limit is checked before adding, so the queue can exceed kMaxQueuedBytes by one block:
    // with 3.5 MiB queued a 1 MiB block is accepted, giving 4.5 MiB.
    changed_.wait(lock, [this] { return done_ || queued_bytes_ < kMaxQueuedBytes; });
    // done_ before Finish means the writer has stopped early; the block is dropped.
    if (done_) return false;
    queued_bytes_ += data.size();
    queue_.push_back(std::move(data));
    changed_.notify_all();
    return true;
}

FileReceivePipeline::Result FileReceivePipeline::Finish(int* error_number) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
    // Run sets done_ on every exit path and only after the final decode, so result_ and
    // error_number_ are settled here.
    changed_.wait(lock, [this] { return done_; });
    *error_number = error_number_;
    return result_;
}

bool FileReceivePipeline::Take(Block* block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return cancelled_ || ended_ || !queue_.empty(); });
    // Once ended_ is set, blocks still queued are handed out; only an empty queue ends the data. A
    // cancel drops whatever remains.
    if (cancelled_ || queue_.empty()) return false;
    queued_bytes_ -= queue_.front().size();
    *block = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
}

void FileReceivePipeline::Fail(Result result, int error_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    error_number_ = error_number;
}

void FileReceivePipeline::Run(int fd, CompressionType compression) {
    Block output_buffer(kOutputBlock);
    CharSpan output_span{output_buffer.data(), output_buffer.size()};
    DecoderHolder holder;
    Decoder* decoder = nullptr;
    switch (compression) {
        case CompressionType::None:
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
            // LOG(FATAL) ends the process: Any has to be resolved before a pipeline is built.
            LOG(FATAL) << "unexpected CompressionType::Any";
    }

    auto write = [&](const char* data, size_t size) {
        if (size == 0) return true;
        if (!android::base::WriteFully(fd, data, size)) {
            Fail(Result::kWriteFailed, errno);
            return false;
        }
        // written_ is atomic, so written() may be read from the receiving thread while the writer
        // runs.
        written_ += size;
        return true;
    };
    // Decodes what the input allows; false on a failure.
    auto decode = [&](bool finished) {
        while (true) {
            CharSpan output;
            DecodeResult result = decoder->Decode(&output);
            if (result == DecodeResult::Failure) {
                Fail(Result::kDecodeFailed, 0);
                return false;
            }
            if (!write(output.data, output.size)) return false;
            if (result == DecodeResult::Finished) return true;
            // More input is needed: at the end that means a stream cut short.
            if (result == DecodeResult::NeedsInput && output.size == 0) {
                if (!finished) return true;
                Fail(Result::kDecodeFailed, 0);
                return false;
            }
        }
    };

    bool ok = true;
    Block block;
    bool cancelled = false;
    while (ok && Take(&block)) {
        if (decoder == nullptr) {
            ok = write(block.data(), block.size());
        } else {
            decoder->Append(std::move(block));
            ok = decode(false);
        }
        block.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled = cancelled_;
    }
    // Finishing flushes what the decoder still buffers; a stream cut short then fails as
    // kDecodeFailed. It is skipped after a failure or a cancel.
    if (ok && !cancelled && decoder != nullptr) {
        decoder->Finish();
        decode(true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after failures too, so Finish and a Put waiting for room both wake.
    done_ = true;
    changed_.notify_all();
}
