/*
 * Measures how fast each codec compresses and decompresses data in memory. compress_stream picks
 * one of three library-specific compressors, and each appends the whole compressed stream to the
 * caller's string. measure_codec times that call, then times the matching decompressor, which only
 * counts the bytes it produces into a 64 KiB buffer reused on every pass. If the count differs
 * from the input size, the round trip has failed and every figure is reported as zero.
 */
#include "codec_speed.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "loopback_copy.h"

namespace {

// LZ4 and zstd are fed input in pieces of kInputPiece, while brotli gets the whole input in one
// call; every codec drains output through a buffer of kOutputBuffer bytes.
constexpr size_t kInputPiece = 1 << 20;
constexpr size_t kOutputBuffer = 1 << 16;

// With BROTLI_OPERATION_FINISH the encoder takes all the input at once and returns output at most
// 64 KiB per call. The loop empties each buffer into out until the encoder reports it has
// finished, and a false return from the encoder ends the loop with false.
bool brotli_compress(const std::string& in, std::string* out) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 1);
    std::vector<uint8_t> buffer(kOutputBuffer);
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t available_in = in.size();
    bool ok = true;
    while (ok) {
        uint8_t* next_out = buffer.data();
        size_t available_out = buffer.size();
        ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                         &available_out, &next_out, nullptr);
        // Only the bytes written by this call are appended: the buffer size minus the room still
        // free in it.
        out->append(reinterpret_cast<char*>(buffer.data()), buffer.size() - available_out);
        if (BrotliEncoderIsFinished(state)) break;
    }
    BrotliEncoderDestroyInstance(state);
    return ok;
}

// NEEDS_MORE_OUTPUT means the 64 KiB buffer filled, so the loop goes round again and overwrites
// it. Any other result ends the loop, and only SUCCESS yields the byte count; for example, a
// truncated stream ends with NEEDS_MORE_INPUT and the function returns 0.
size_t brotli_decompress(const std::string& in) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::vector<uint8_t> buffer(kOutputBuffer);
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t available_in = in.size();
    size_t produced = 0;
    BrotliDecoderResult result;
    do {
        uint8_t* next_out = buffer.data();
        size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        produced += buffer.size() - available_out;
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? produced : 0;
}

// Builds one LZ4 frame: a header from compressBegin, one compressUpdate per 1 MiB piece, then
// compressEnd. All three calls write into one buffer sized from LZ4F_compressBound for a single
// piece.
bool lz4_compress(const std::string& in, std::string* out) {
    LZ4F_cctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION))) return false;
    std::vector<char> buffer(LZ4F_compressBound(kInputPiece, nullptr) + 64);
    size_t n = LZ4F_compressBegin(context, buffer.data(), buffer.size(), nullptr);
    bool ok = !LZ4F_isError(n);
    if (ok) out->append(buffer.data(), n);
    // For empty input the loop is skipped, so the frame holds only its header and its end.
    for (size_t offset = 0; ok && offset < in.size(); offset += kInputPiece) {
        size_t piece = std::min(kInputPiece, in.size() - offset);
        n = LZ4F_compressUpdate(context, buffer.data(), buffer.size(), in.data() + offset, piece,
                                nullptr);
        ok = !LZ4F_isError(n);
        if (ok) out->append(buffer.data(), n);
    }
    if (ok) {
        n = LZ4F_compressEnd(context, buffer.data(), buffer.size(), nullptr);
        ok = !LZ4F_isError(n);
        if (ok) out->append(buffer.data(), n);
    }
    LZ4F_freeCompressionContext(context);
    return ok;
}

// LZ4F_decompress sets available_in and available_out to the bytes it consumed and produced, and
// returns a hint that is 0 once the frame is complete. An error code breaks out with a nonzero
// hint. If the input runs out before the frame ends, the hint also stays nonzero, so both cases
// return 0.
size_t lz4_decompress(const std::string& in) {
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return 0;
    std::vector<char> buffer(kOutputBuffer);
    size_t offset = 0;
    size_t produced = 0;
    // The hint starts at 1 so that the loop is entered at all; with empty input it stays 1 and the
    // result is 0.
    size_t hint = 1;
    while (hint != 0 && offset < in.size()) {
        size_t available_in = in.size() - offset;
        size_t available_out = buffer.size();
        hint = LZ4F_decompress(context, buffer.data(), &available_out, in.data() + offset,
                               &available_in, nullptr);
        if (LZ4F_isError(hint)) break;
        offset += available_in;
        produced += available_out;
    }
    LZ4F_freeDecompressionContext(context);
    return hint == 0 ? produced : 0;
}

// The loop condition uses <= so that empty input still makes one pass with a piece of 0 and last
// set, which yields a complete empty frame. For a piece that is not the last, ZSTD_e_continue
// repeats until the piece is consumed. For the last piece, ZSTD_e_end repeats until remaining is
// 0, meaning the frame is flushed.
bool zstd_compress(const std::string& in, std::string* out) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    std::vector<char> buffer(kOutputBuffer);
    bool ok = true;
    for (size_t offset = 0; ok && offset <= in.size(); offset += kInputPiece) {
        size_t piece = std::min(kInputPiece, in.size() - offset);
        bool last = offset + piece == in.size();
        ZSTD_inBuffer input = {in.data() + offset, piece, 0};
        size_t remaining;
        do {
            ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
            remaining = ZSTD_compressStream2(context, &output, &input,
                                             last ? ZSTD_e_end : ZSTD_e_continue);
            ok = !ZSTD_isError(remaining);
            if (ok) out->append(buffer.data(), output.pos);
        } while (ok && (last ? remaining != 0 : input.pos < input.size));
        // Consider an input of exactly 2 MiB: the piece at 1 MiB is the last one, and without this
        // break offset would reach 2 MiB, which still passes <=, and run a further empty pass.
        if (last) break;
    }
    ZSTD_freeCCtx(context);
    return ok;
}

// The loop stops when the first frame ends with a hint of 0. It breaks on an error, or on a pass
// that produces no output, has consumed all input and has not finished the frame, as happens with
// truncated input; a nonzero hint then returns 0.
size_t zstd_decompress(const std::string& in) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<char> buffer(kOutputBuffer);
    ZSTD_inBuffer input = {in.data(), in.size(), 0};
    size_t produced = 0;
    size_t hint = 1;
    while (hint != 0) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint) || (output.pos == 0 && input.pos == input.size && hint != 0)) break;
        produced += output.pos;
    }
    ZSTD_freeDCtx(context);
    return hint == 0 ? produced : 0;
}

}  // namespace

// Returns "?" for a value that matches none of the three enumerators.
const char* codec_name(BenchCodec codec) {
    switch (codec) {
        case BenchCodec::kBrotli:
            return "brotli";
        case BenchCodec::kLz4:
            return "lz4";
        case BenchCodec::kZstd:
            return "zstd";
    }
    return "?";
}

// out is cleared so that it holds only this stream. Room is reserved for the input plus a
// sixteenth plus 4096 bytes; for 1 MiB that is 1118208 bytes. Any codec other than brotli or LZ4
// goes to zstd.
bool compress_stream(BenchCodec codec, const std::string& data, std::string* out) {
    out->clear();
    out->reserve(data.size() + (data.size() >> 4) + 4096);
    return codec == BenchCodec::kBrotli ? brotli_compress(data, out)
           : codec == BenchCodec::kLz4  ? lz4_compress(data, out)
                                        : zstd_compress(data, out);
}

// compressed is reserved before the clock starts, so the reserve inside compress_stream asks for
// capacity that is already there.
CodecSpeed measure_codec(BenchCodec codec, const std::string& data) {
    std::string compressed;
    compressed.reserve(data.size() + (data.size() >> 4) + 4096);
    auto start = std::chrono::steady_clock::now();
    bool ok = compress_stream(codec, data, &compressed);
    CodecSpeed speed;
    // If compression fails, every field is returned as zero.
    if (!ok) return speed;
    speed.compress = megabytes_per_second(data.size(), start);

    start = std::chrono::steady_clock::now();
    size_t produced = codec == BenchCodec::kBrotli ? brotli_decompress(compressed)
                      : codec == BenchCodec::kLz4  ? lz4_decompress(compressed)
                                                   : zstd_decompress(compressed);
    // A wrong byte count returns a fresh zero CodecSpeed, which also drops the compression rate
    // already measured.
    if (produced != data.size()) return CodecSpeed{};
    speed.decompress = megabytes_per_second(data.size(), start);
    // For example, 1 MiB compressed to 256 KiB gives 0.25; empty data gives 0 rather than dividing
    // by zero.
    speed.ratio = data.empty() ? 0 : static_cast<double>(compressed.size()) / data.size();
    return speed;
}
