// Zstandard at level 1, through the library's streaming calls.
#include "adb/compression/compression_utils.h"

#include <zstd.h>

#include <android-base/logging.h>

// The context is made at level 1; failing to make it ends the process.
ZstdEncoder::ZstdEncoder(size_t output_block_size)
    : Encoder(output_block_size), context_(ZSTD_createCCtx()) {
    if (context_ == nullptr) LOG(FATAL) << "failed to initialize Zstd compression context";
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, 1);
}

ZstdEncoder::~ZstdEncoder() {
    ZSTD_freeCCtx(context_);
}

// Each call makes one streaming call on the front input block only, into a fresh block of
// output_block_size_. After Finish, ZSTD_e_end has the library close the frame, which can take
// several calls.
EncodeStatus ZstdEncoder::Encode(Block* output) {
    output->clear();
    output->resize(output_block_size_);
    ZSTD_inBuffer in = {input_.front_data(), input_.front_size(), 0};
    ZSTD_outBuffer out = {output->data(), output->size(), 0};
    size_t remaining =
            ZSTD_compressStream2(context_, &out, &in, finished_ ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(remaining)) {
        LOG(ERROR) << "ZSTD_compressStream2 failed: " << ZSTD_getErrorName(remaining);
        return EncodeStatus::Failure;
    }
    // in.pos counts the bytes the library consumed from the front block.
    input_.discard_front(in.pos);
    output->resize(out.pos);

    // A nonzero result counts the bytes still waiting to be flushed.
    if (remaining != 0) return EncodeStatus::OutputPending;
    // Before Finish, NeedsInput is reported only when nothing is queued; further queued blocks
    // need another call.
    if (!finished_) return input_.empty() ? EncodeStatus::NeedsInput : EncodeStatus::OutputPending;
    // With ZSTD_e_end a zero result means the frame is closed, so input still queued could no
    // longer go into it and the encode fails.
    if (!input_.empty()) {
        LOG(ERROR) << "ZSTD_compressStream2 finished early";
        return EncodeStatus::Failure;
    }
    return EncodeStatus::Finished;
}

ZstdDecoder::ZstdDecoder(CharSpan output_buffer)
    : Decoder(output_buffer), context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) LOG(FATAL) << "failed to initialize Zstd decompression context";
}

ZstdDecoder::~ZstdDecoder() {
    ZSTD_freeDCtx(context_);
}

// Each call decodes from the front input block into the start of the output buffer, overwriting
// the previous call's bytes.
DecodeResult ZstdDecoder::Decode(CharSpan* output) {
    // Once the frame has ended, any further input is trailing data.
    if (stream_ended_ && !input_.empty()) {
        LOG(ERROR) << "Zstd stream hit end before reading all data";
        return DecodeResult::Failure;
    }
    ZSTD_inBuffer in = {input_.front_data(), input_.front_size(), 0};
    ZSTD_outBuffer out = {output_buffer_.data, output_buffer_.size, 0};
    size_t result = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(result)) {
        LOG(ERROR) << "ZSTD_decompressStream failed: " << ZSTD_getErrorName(result);
        return DecodeResult::Failure;
    }
    input_.discard_front(in.pos);
    // Zero: the frame is complete and fully flushed.
    if (result == 0) {
        if (!input_.empty()) {
            LOG(ERROR) << "Zstd stream hit end before reading all data";
            return DecodeResult::Failure;
        }
        stream_ended_ = true;
    }
    *output = CharSpan{output_buffer_.data, out.pos};

    // Before Finish, every call reports NeedsInput whatever it produced.
    if (!finished_) return DecodeResult::NeedsInput;
    if (input_.empty() && stream_ended_) return DecodeResult::Finished;
    // With nothing queued, nothing consumed, nothing produced and the frame not ended, the input
    // stopped short of the frame's end.
    if (input_.empty() && in.pos == 0 && out.pos == 0) {
        LOG(ERROR) << "Zstd stream truncated: input ended before the end of the frame";
        return DecodeResult::Failure;
    }
    return DecodeResult::OutputPending;
}
