// The shared input handling of every codec, and the plain-copy variants.
#include "adb/compression/compression_utils.h"

#include <string.h>

#include <algorithm>

#include <android-base/logging.h>

void Encoder::Append(Block block) {
    input_.append(std::move(block));
}

// A second call ends the process through LOG(FATAL), so true is the only result that returns.
bool Encoder::Finish() {
    if (finished_) LOG(FATAL) << "Decoder::Finish called while already finished?";
    finished_ = true;
    return true;
}

void Decoder::Append(Block&& block) {
    input_.append(std::move(block));
}

// Unlike the encoder, a second call here only logs and returns false.
bool Decoder::Finish() {
    if (finished_) {
        LOG(ERROR) << "Decoder::Finish called while already finished?";
        return false;
    }
    finished_ = true;
    return true;
}

// Copies up to one output block across queued block boundaries: a 4096-byte block with 3000 and
// 2000 bytes queued takes 4096 bytes, leaves 904 and returns OutputPending.
EncodeStatus NullEncoder::Encode(Block* output) {
    output->clear();
    output->resize(output_block_size_);
    size_t copied = 0;
    while (copied < output_block_size_ && !input_.empty()) {
        size_t n = std::min(input_.front_size(), output_block_size_ - copied);
        memcpy(output->data() + copied, input_.front_data(), n);
        input_.discard_front(n);
        copied += n;
    }
    // The output is trimmed to the bytes copied, which is zero when nothing was queued.
    output->resize(copied);
    if (!input_.empty()) return EncodeStatus::OutputPending;
    return finished_ ? EncodeStatus::Finished : EncodeStatus::NeedsInput;
}

// Works like NullEncoder::Encode, but copies into the caller's output buffer, at most its size per
// call.
DecodeResult NullDecoder::Decode(CharSpan* output) {
    size_t copied = 0;
    while (copied < output_buffer_.size && !input_.empty()) {
        size_t n = std::min(input_.front_size(), output_buffer_.size - copied);
        memcpy(output_buffer_.data + copied, input_.front_data(), n);
        input_.discard_front(n);
        copied += n;
    }
    *output = CharSpan{output_buffer_.data, copied};
    if (!input_.empty()) return DecodeResult::OutputPending;
    return finished_ ? DecodeResult::Finished : DecodeResult::NeedsInput;
}
