// LZ4 frames with the library's default preferences.
#include "adb/compression/compression_utils.h"

#include <lz4frame.h>

#include <algorithm>

#include <android-base/logging.h>

namespace {

// The most input one compress call takes. Large calls matter: after each call
// that compressed straight from the caller's buffer the library copies the
// last 64 KiB into its own dictionary, so 64 KiB calls copied every byte once
// more. Each call's output fits one block sized by the library's bound.
constexpr size_t kMaxInputPerCall = 1 << 20;

}  // namespace

// The frame header is queued at construction, so the first piece handed out begins with it; any
// failure here ends the process.
LZ4Encoder::LZ4Encoder(size_t output_block_size) : Encoder(output_block_size) {
    if (LZ4F_isError(LZ4F_createCompressionContext(&context_, LZ4F_VERSION))) {
        LOG(FATAL) << "failed to initialize LZ4 compression context";
    }
    // The block starts at the largest possible header size and is trimmed to the length actually
    // written.
    Block header(LZ4F_HEADER_SIZE_MAX);
    size_t length = LZ4F_compressBegin(context_, header.data(), header.size(), nullptr);
    if (LZ4F_isError(length)) {
        LOG(FATAL) << "LZ4F_compressBegin failed: " << LZ4F_getErrorName(length);
    }
    header.resize(length);
    queued_output_.append(std::move(header));
}

LZ4Encoder::~LZ4Encoder() {
    LZ4F_freeCompressionContext(context_);
}

// A piece leaves when a whole block is queued, or once the frame has ended so that a short tail
// can leave too.
bool LZ4Encoder::OutputReady() const {
    return queued_output_.size() >= output_block_size_ || frame_ended_;
}

// Each call compresses at most kMaxInputPerCall bytes of the front input block into
// queued_output_, then hands out at most one block. For example, with 64 KiB blocks and 200 KiB
// queued, three calls give 64 KiB each, and the last 8 KiB wait for more output or the frame's
// end.
EncodeStatus LZ4Encoder::Encode(Block* output) {
    if (input_.front_size() > 0) {
        if (frame_ended_) {
            LOG(ERROR) << "LZ4Encoder received data after Finish?";
            return EncodeStatus::Failure;
        }
        // A 3 MiB front block is taken in three calls of 1 MiB each.
        size_t length = std::min(input_.front_size(), kMaxInputPerCall);
        // A buffer of the library's bound size leaves compressUpdate enough room for any input of
        // this length.
        Block block(LZ4F_compressBound(length, nullptr));
        size_t written = LZ4F_compressUpdate(context_, block.data(), block.size(),
                                             input_.front_data(), length, nullptr);
        if (LZ4F_isError(written)) {
            LOG(ERROR) << "LZ4F_compressUpdate failed: " << LZ4F_getErrorName(written);
            return EncodeStatus::Failure;
        }
        // The library takes the whole length given, so exactly that much is dropped from the
        // input.
        input_.discard_front(length);
        block.resize(written);
        queued_output_.append(std::move(block));
    }

    // The frame ends only once every queued input byte went into it.
    if (finished_ && !frame_ended_ && input_.empty()) {
        // The flag is set before the call, so a later call never tries to end the frame a second
        // time.
        frame_ended_ = true;
        // compressBound(0) covers the data the library still buffers, and the 4 extra bytes hold
        // the frame's end mark.
        Block block(LZ4F_compressBound(0, nullptr) + 4);
        size_t written = LZ4F_compressEnd(context_, block.data(), block.size(), nullptr);
        if (LZ4F_isError(written)) {
            LOG(ERROR) << "LZ4F_compressEnd failed: " << LZ4F_getErrorName(written);
            return EncodeStatus::Failure;
        }
        block.resize(written);
        queued_output_.append(std::move(block));
    }

    if (OutputReady()) {
        // A piece is at most one block, and smaller only at the end of the frame.
        size_t length = std::min(output_block_size_, queued_output_.size());
        *output = queued_output_.split_front(length).drain_to_block();
    } else {
        output->clear();
    }

    // Finished is reported only after the end mark and everything before it have left.
    if (frame_ended_ && queued_output_.empty()) return EncodeStatus::Finished;
    // OutputPending is reported while a whole piece is queued or input still waits to be
    // compressed.
    if (OutputReady() || !input_.empty()) return EncodeStatus::OutputPending;
    return EncodeStatus::NeedsInput;
}

LZ4Decoder::LZ4Decoder(CharSpan output_buffer) : Decoder(output_buffer) {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) {
        LOG(FATAL) << "failed to initialize LZ4 decompression context";
    }
}

LZ4Decoder::~LZ4Decoder() {
    LZ4F_freeDecompressionContext(context_);
}

// Each call decodes from the front input block into the start of the output buffer, overwriting
// the previous call's bytes.
DecodeResult LZ4Decoder::Decode(CharSpan* output) {
    // Once the frame has ended, any further input is trailing data.
    if (stream_ended_ && !input_.empty()) {
        LOG(ERROR) << "LZ4 stream hit end before reading all data";
        return DecodeResult::Failure;
    }
    size_t available_in = input_.front_size();
    size_t available_out = output_buffer_.size;
    size_t result = LZ4F_decompress(context_, output_buffer_.data, &available_out,
                                    input_.front_data(), &available_in, nullptr);
    if (LZ4F_isError(result)) {
        LOG(ERROR) << "LZ4F_decompress failed: " << LZ4F_getErrorName(result);
        return DecodeResult::Failure;
    }
    // On return the two sizes hold what was consumed and what was produced.
    input_.discard_front(available_in);
    // A zero result means the library decoded the frame to its end and flushed it.
    if (result == 0) {
        if (!input_.empty()) {
            LOG(ERROR) << "LZ4 stream hit end before reading all data";
            return DecodeResult::Failure;
        }
        stream_ended_ = true;
    }
    *output = CharSpan{output_buffer_.data, available_out};

    // Before Finish, every call reports NeedsInput whatever it produced, and queued input is taken
    // up by later calls.
    if (!finished_) return DecodeResult::NeedsInput;
    if (input_.empty() && stream_ended_) return DecodeResult::Finished;
    // With nothing queued, nothing consumed and nothing produced, and the frame not ended, no
    // further call can make progress.
    if (input_.empty() && available_in == 0 && available_out == 0) {
        LOG(ERROR) << "LZ4 stream truncated: input ended before the end of the frame";
        return DecodeResult::Failure;
    }
    return DecodeResult::OutputPending;
}
