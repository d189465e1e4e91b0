/*
 * Streams sync-service file data through brotli, LZ4 frame or zstd, chosen by a single compression
 * bit in the flags, or passes it through unchanged when no bit is set. The decoder runs each Feed
 * chunk through its library into a 64 KiB scratch buffer, and Append copies that output into a
 * FileContent made of pieces capped at 1 MiB. Errors and the stream's end are latched in error_
 * and ended_, and only Finish reports them; Finish then moves the pieces out. The encoder cuts
 * input into slices of at most 1 MiB, compresses each into a scratch string and appends the result
 * to the caller's string. Its Finish closes the stream, so Feed may be called any number of times
 * with Finish last.
 */
#include "devsim/sync_stream_codec.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>

#include "devsim/piece_supply.h"
#include "devsim/sync_codec.h"

namespace devsim {
namespace {

// Each codec is a single bit. Flags with two bits set match none of these values, so both classes
// refuse them: the decoder at construction, the encoder at its first non-empty Feed or at Finish.
constexpr uint32_t kBrotli = 1;
constexpr uint32_t kLz4 = 2;
constexpr uint32_t kZstd = 4;
// Cap on one decoded piece of plain data: 1 << 20 bytes, i.e. 1 MiB.
constexpr size_t kPlainPiece = 1 << 20;
// Size of one library call's output area (64 KiB); decoder and encoder loop until a call leaves
// part of it unused or the stream is done.
constexpr size_t kScratch = 1 << 16;
// Input given to the encoder in one library call at most.
constexpr size_t kEncodeSlice = 1 << 20;

}  // namespace

// Holds the codec and the one library context it needs; the other pointers stay null, so the
// destructor frees only what was created.
struct SyncStreamDecoder::State {
    uint32_t codec = 0;
    BrotliDecoderState* brotli = nullptr;
    LZ4F_dctx* lz4 = nullptr;
    ZSTD_DCtx* zstd = nullptr;
};

SyncStreamDecoder::SyncStreamDecoder(uint32_t flags) : state_(std::make_unique<State>()) {
    // Masking drops the non-compression bits; 0 means the stream is plain bytes.
    state_->codec = flags & kSyncCompressionMask;
    switch (state_->codec) {
        case 0:
            break;
        case kBrotli:
            state_->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            break;
        case kLz4:
            LZ4F_createDecompressionContext(&state_->lz4, LZ4F_VERSION);
            break;
        case kZstd:
            state_->zstd = ZSTD_createDCtx();
            break;
        default:
            // The error is latched, so every later Feed is ignored and Finish fails with this
            // text.
            error_ = "more than one compression flag";
    }
    buffer_.resize(kScratch);
}

// Frees whichever context is non-null.
SyncStreamDecoder::~SyncStreamDecoder() {
    if (state_->brotli) BrotliDecoderDestroyInstance(state_->brotli);
    if (state_->lz4) LZ4F_freeDecompressionContext(state_->lz4);
    if (state_->zstd) ZSTD_freeDCtx(state_->zstd);
}

// Keeps only the first error, so a later failure cannot hide the cause. It returns false for
// callers that pass its result on.
bool SyncStreamDecoder::Fail(const std::string& error) {
    if (error_.empty()) error_ = error;
    return false;
}

// Copies bytes into plain_, filling the last piece up to kPlainPiece before starting another. The
// first piece is a fresh string with full capacity reserved; later pieces come from a PieceSupply
// created the first time one is needed. Example: appending 1.5 MiB to an empty plain_ fills the
// first piece with 1 MiB and puts the remaining 0.5 MiB in a second piece.
void SyncStreamDecoder::Append(const char* data, size_t size) {
    while (size > 0) {
        if (plain_.empty() || plain_.back().size() >= kPlainPiece) {
            if (plain_.empty()) {
                plain_.emplace_back();
                plain_.back().reserve(kPlainPiece);
            } else {
                if (!supply_) supply_ = std::make_unique<PieceSupply>(kPlainPiece);
                plain_.push_back(supply_->Take());
            }
        }
        std::string& piece = plain_.back();
        // Copies no more than the room left in the last piece; the loop continues with the rest.
        size_t take = std::min(size, kPlainPiece - piece.size());
        piece.append(data, take);
        data += take;
        size -= take;
    }
}

// Decompresses one chunk of the stream and appends the plain output. Errors are only latched here,
// for Finish to report.
void SyncStreamDecoder::Feed(std::string_view data) {
    // Once an error is latched, further input is dropped. Empty chunks are ignored, so an empty
    // chunk after the end is not counted as trailing bytes.
    if (!error_.empty() || data.empty()) return;
    State& s = *state_;
    if (s.codec == 0) return Append(data.data(), data.size());
    // Any non-empty chunk after the stream's own end is trailing data.
    if (ended_) {
        Fail(s.codec == kBrotli ? "brotli: bytes after the end of the stream"
             : s.codec == kLz4  ? "lz4: bytes after the end of the frame"
                                : "zstd: bytes after the end of the frame");
        return;
    }
    if (s.codec == kBrotli) {
        const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
        size_t available_in = data.size();
        BrotliDecoderResult result;
        // Each call writes at most one scratch buffer. NEEDS_MORE_OUTPUT means the decoder holds
        // more, so the loop drains it before returning.
        do {
            uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer_.data());
            size_t available_out = buffer_.size();
            result = BrotliDecoderDecompressStream(s.brotli, &available_in, &next_in,
                                                   &available_out, &next_out, nullptr);
            // Output is appended even from a call that then reports an error.
            Append(buffer_.data(), buffer_.size() - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // NEEDS_MORE_INPUT falls through both branches: the decoder simply waits for the next
        // Feed.
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            Fail("brotli: corrupt stream");
        } else if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            ended_ = true;
            // Success with input left over means bytes follow the stream's end inside this same
            // chunk.
            if (available_in != 0) Fail("brotli: bytes after the end of the stream");
        }
        return;
    }
    if (s.codec == kLz4) {
        // LZ4F_decompress reports the input it consumed in available_in and the bytes it wrote in
        // available_out; offset advances by the former.
        size_t offset = 0;
        while (offset < data.size()) {
            size_t available_in = data.size() - offset;
            size_t available_out = buffer_.size();
            // Returns a hint of the input size wanted next, 0 once the frame is complete, or an
            // error code.
            size_t hint = LZ4F_decompress(s.lz4, buffer_.data(), &available_out,
                                          data.data() + offset, &available_in, nullptr);
            if (LZ4F_isError(hint)) {
                Fail(std::string("lz4: ") + LZ4F_getErrorName(hint));
                return;
            }
            offset += available_in;
            Append(buffer_.data(), available_out);
            if (hint == 0) {
                ended_ = true;
                if (offset != data.size()) Fail("lz4: bytes after the end of the frame");
                return;
            }
        }
        return;
    }
    // input.pos advances as zstd consumes input; output.pos is the number of bytes written by one
    // call.
    ZSTD_inBuffer input = {data.data(), data.size(), 0};
    while (true) {
        ZSTD_outBuffer output = {buffer_.data(), buffer_.size(), 0};
        size_t hint = ZSTD_decompressStream(s.zstd, &output, &input);
        if (ZSTD_isError(hint)) {
            Fail(std::string("zstd: ") + ZSTD_getErrorName(hint));
            return;
        }
        Append(buffer_.data(), output.pos);
        // A zero hint means a frame has been fully decoded and flushed.
        if (hint == 0) {
            ended_ = true;
            if (input.pos != input.size) Fail("zstd: bytes after the end of the frame");
            return;
        }
        // All input taken and the output buffer not filled: nothing more now.
        if (input.pos == input.size && output.pos < output.size) return;
    }
}

// Reports a compressed stream that never reached its end as truncated. It then either copies the
// first latched error into *error or moves the collected pieces into *plain. In plain mode ended_
// is never set, so that mode never checks it.
bool SyncStreamDecoder::Finish(FileContent* plain, std::string* error) {
    if (error_.empty() && state_->codec != 0 && !ended_) {
        Fail(state_->codec == kBrotli ? "brotli: truncated stream"
             : state_->codec == kLz4  ? "lz4: truncated frame"
                                      : "zstd: truncated frame");
    }
    if (!error_.empty()) {
        *error = error_;
        return false;
    }
    *plain = std::move(plain_);
    return true;
}

// begun records whether the LZ4 frame header has been written. scratch receives each library
// call's output before it is appended to the caller's string.
struct SyncStreamEncoder::State {
    uint32_t codec = 0;
    BrotliEncoderState* brotli = nullptr;
    LZ4F_cctx* lz4 = nullptr;
    ZSTD_CCtx* zstd = nullptr;
    bool begun = false;
    std::string scratch;
};

SyncStreamEncoder::SyncStreamEncoder(uint32_t flags) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.codec = flags & kSyncCompressionMask;
    if (s.codec == kBrotli) {
        s.brotli = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        // Quality 1 with the default window; zstd below likewise uses level 1.
        BrotliEncoderSetParameter(s.brotli, BROTLI_PARAM_QUALITY, 1);
        BrotliEncoderSetParameter(s.brotli, BROTLI_PARAM_LGWIN, BROTLI_DEFAULT_WINDOW);
    } else if (s.codec == kLz4) {
        LZ4F_createCompressionContext(&s.lz4, LZ4F_VERSION);
        // LZ4F_compressUpdate must fit one whole slice's output into scratch in a single call.
        // Scratch is therefore sized for the worst case of a full kEncodeSlice plus a frame
        // header.
        s.scratch.resize(LZ4F_compressBound(kEncodeSlice, nullptr) + LZ4F_HEADER_SIZE_MAX);
    } else if (s.codec == kZstd) {
        s.zstd = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(s.zstd, ZSTD_c_compressionLevel, 1);
    }
    // Brotli, zstd and plain or invalid codecs use the 64 KiB scratch; BrotliRun and ZstdRun drain
    // it in loops.
    if (s.scratch.empty()) s.scratch.resize(kScratch);
}

SyncStreamEncoder::~SyncStreamEncoder() {
    if (state_->brotli) BrotliEncoderDestroyInstance(state_->brotli);
    if (state_->lz4) LZ4F_freeCompressionContext(state_->lz4);
    if (state_->zstd) ZSTD_freeCCtx(state_->zstd);
}

namespace {

// Pushes data through the encoder with op and appends output to out after each call. For PROCESS
// it is done once all input is consumed; for FINISH, once the encoder reports the stream finished.
// In both cases it also waits until no output is pending.
bool BrotliRun(BrotliEncoderState* state, BrotliEncoderOperation op, std::string_view data,
               std::string* scratch, std::string* out) {
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
    size_t available_in = data.size();
    while (true) {
        uint8_t* next_out = reinterpret_cast<uint8_t*>(scratch->data());
        size_t available_out = scratch->size();
        if (!BrotliEncoderCompressStream(state, op, &available_in, &next_in, &available_out,
                                         &next_out, nullptr)) {
            return false;
        }
        out->append(scratch->data(), scratch->size() - available_out);
        bool done = op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state)
                                                  : available_in == 0;
        if (done && !BrotliEncoderHasMoreOutput(state)) return true;
    }
}

// With ZSTD_e_end, compressStream2 returns the bytes still to flush, so the loop runs until that
// is 0. With ZSTD_e_continue it stops once all input is consumed, leaving buffered data in the
// context for later calls.
bool ZstdRun(ZSTD_CCtx* context, ZSTD_EndDirective directive, std::string_view data,
             std::string* scratch, std::string* out) {
    ZSTD_inBuffer input = {data.data(), data.size(), 0};
    while (true) {
        ZSTD_outBuffer output = {scratch->data(), scratch->size(), 0};
        size_t remaining = ZSTD_compressStream2(context, &output, &input, directive);
        if (ZSTD_isError(remaining)) return false;
        out->append(scratch->data(), output.pos);
        bool done = directive == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
        if (done) return true;
    }
}

}  // namespace

// Plain mode appends the data as-is. Otherwise data is cut into slices of at most kEncodeSlice;
// for example, 2.5 MiB becomes 1 MiB, 1 MiB and 0.5 MiB, compressed in turn. A library failure
// returns false at once, and whatever was already appended stays in out.
bool SyncStreamEncoder::Feed(std::string_view data, std::string* out) {
    State& s = *state_;
    if (s.codec == 0) {
        out->append(data.data(), data.size());
        return true;
    }
    while (!data.empty()) {
        std::string_view slice = data.substr(0, kEncodeSlice);
        data.remove_prefix(slice.size());
        if (s.codec == kBrotli) {
            if (!BrotliRun(s.brotli, BROTLI_OPERATION_PROCESS, slice, &s.scratch, out)) return false;
        } else if (s.codec == kZstd) {
            if (!ZstdRun(s.zstd, ZSTD_e_continue, slice, &s.scratch, out)) return false;
        } else if (s.codec == kLz4) {
            // The LZ4 frame header is written once, before the first block.
            if (!s.begun) {
                size_t n = LZ4F_compressBegin(s.lz4, s.scratch.data(), s.scratch.size(), nullptr);
                if (LZ4F_isError(n)) return false;
                out->append(s.scratch.data(), n);
                s.begun = true;
            }
            size_t n = LZ4F_compressUpdate(s.lz4, s.scratch.data(), s.scratch.size(), slice.data(),
                                           slice.size(), nullptr);
            if (LZ4F_isError(n)) return false;
            out->append(s.scratch.data(), n);
        } else {
            // Flags with more than one compression bit reach this branch and fail.
            return false;
        }
    }
    return true;
}

// Ends the stream. Brotli and zstd run a finishing pass with no input; LZ4 writes its end mark.
// LZ4 first writes the header if no data was ever fed, so an empty input still yields a complete
// frame.
bool SyncStreamEncoder::Finish(std::string* out) {
    State& s = *state_;
    switch (s.codec) {
        case 0:
            return true;
        case kBrotli:
            return BrotliRun(s.brotli, BROTLI_OPERATION_FINISH, {}, &s.scratch, out);
        case kZstd:
            return ZstdRun(s.zstd, ZSTD_e_end, {}, &s.scratch, out);
        case kLz4: {
            if (!s.begun) {
                size_t n = LZ4F_compressBegin(s.lz4, s.scratch.data(), s.scratch.size(), nullptr);
                if (LZ4F_isError(n)) return false;
                out->append(s.scratch.data(), n);
                s.begun = true;
            }
            size_t n = LZ4F_compressEnd(s.lz4, s.scratch.data(), s.scratch.size(), nullptr);
            if (LZ4F_isError(n)) return false;
            out->append(s.scratch.data(), n);
            return true;
        }
    }
    // Reached only when the codec value matches no case, that is, when more than one compression
    // bit was set.
    return false;
}

}  // namespace devsim
