/*
 * Compresses and decompresses whole buffers in the formats picked by the low flag bits, masked
 * with kSyncCompressionMask. SyncCompress sizes the output string to the library's worst-case
 * bound and compresses in one call, at level 1 for brotli and zstd and with default preferences
 * for LZ4. It then shrinks the string to the real size. SyncDecompress clears the output and
 * passes the input to one streaming decoder per format. Each decoder fills a 64 KiB scratch
 * buffer, appends every chunk, and fails unless the input ends exactly where one complete stream
 * ends.
 */
#include "devsim/sync_codec.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4frame.h>
#include <zstd.h>

#include <vector>

namespace devsim {
namespace {

// Single bits matching the mask's layout, so a combined value such as 3 or 6 matches no switch
// case below.
constexpr uint32_t kBrotli = 1;
constexpr uint32_t kLz4 = 2;
constexpr uint32_t kZstd = 4;

// The loop repeats only while brotli reports the scratch buffer full. A stream that just stops
// early ends the loop with NEEDS_MORE_INPUT, which is then reported as truncated rather than
// corrupt.
bool DecompressBrotli(const std::string& in, std::string* out, std::string* error) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t available_in = in.size();
    std::vector<uint8_t> buffer(1 << 16);
    BrotliDecoderResult result;
    do {
        uint8_t* next_out = buffer.data();
        size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // Output from each call is appended before the result is checked, so on failure plain may
        // already hold a partial prefix.
        out->append(reinterpret_cast<char*>(buffer.data()), buffer.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        *error = result == BROTLI_DECODER_RESULT_ERROR ? "brotli: corrupt stream"
                                                       : "brotli: truncated stream";
        return false;
    }
    // A success with input left over means one complete stream was followed by extra bytes, for
    // example a stream with "trailing" appended.
    if (available_in != 0) {
        *error = "brotli: bytes after the end of the stream";
        return false;
    }
    return true;
}

// The hint is zero only once a whole frame has been decoded. It starts at 1 so that leaving the
// loop through an error or a stall counts as failure at the check after the context is freed.
bool DecompressLz4(const std::string& in, std::string* out, std::string* error) {
    LZ4F_dctx* context = nullptr;
    LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
    size_t offset = 0;
    std::vector<char> buffer(1 << 16);
    size_t hint = 1;
    while (true) {
        size_t available_in = in.size() - offset;
        size_t available_out = buffer.size();
        hint = LZ4F_decompress(context, buffer.data(), &available_out, in.data() + offset,
                               &available_in, nullptr);
        if (LZ4F_isError(hint)) {
            *error = std::string("lz4: ") + LZ4F_getErrorName(hint);
            break;
        }
        // LZ4F_decompress rewrites available_in and available_out with what it actually consumed
        // and produced, so the offset advances by the consumed count only.
        offset += available_in;
        out->append(buffer.data(), available_out);
        if (hint == 0) break;
        // No progress in either direction while the frame is unfinished means the input ran out.
        // With half a frame, one call consumes everything, and the next call gets 0 bytes in and
        // gives 0 bytes out.
        if (available_in == 0 && available_out == 0) {
            *error = "lz4: truncated frame";
            break;
        }
    }
    LZ4F_freeDecompressionContext(context);
    if (hint != 0) return false;
    if (offset != in.size()) {
        *error = "lz4: bytes after the end of the frame";
        return false;
    }
    return true;
}

// Follows the same scheme as the LZ4 decoder, but ZSTD_inBuffer keeps its own position, so
// consumed_before is what detects a call that made no progress.
bool DecompressZstd(const std::string& in, std::string* out, std::string* error) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer input = {in.data(), in.size(), 0};
    std::vector<char> buffer(1 << 16);
    size_t hint = 1;
    while (true) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        size_t consumed_before = input.pos;
        hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint)) {
            *error = std::string("zstd: ") + ZSTD_getErrorName(hint);
            break;
        }
        out->append(buffer.data(), output.pos);
        // Zero means a frame has just ended. Stopping here, instead of reading on as a second
        // frame, lets the position check below catch any bytes after it.
        if (hint == 0) break;
        if (input.pos == consumed_before && output.pos == 0) {
            *error = "zstd: truncated frame";
            break;
        }
    }
    ZSTD_freeDCtx(context);
    if (hint != 0) return false;
    if (input.pos != in.size()) {
        *error = "zstd: bytes after the end of the frame";
        return false;
    }
    return true;
}

}  // namespace

// The plain string is taken by value so that the uncompressed case moves it into the output
// without another copy. Returns false when a library call fails, or when the flags carry more than
// one codec bit.
bool SyncCompress(uint32_t flags, std::string plain, std::string* compressed) {
    switch (flags & kSyncCompressionMask) {
        case 0:
            *compressed = std::move(plain);
            return true;
        case kBrotli: {
            size_t size = BrotliEncoderMaxCompressedSize(plain.size());
            // BrotliEncoderMaxCompressedSize returns 0 when it cannot give a bound; the fallback
            // still leaves 1 KiB of room over the input.
            if (size == 0) size = plain.size() + 1024;
            compressed->resize(size);
            // On entry, size is the capacity of the output; on return, it is the number of bytes
            // written, which the resize below keeps.
            if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                       reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                       reinterpret_cast<uint8_t*>(&(*compressed)[0]))) {
                return false;
            }
            compressed->resize(size);
            return true;
        }
        case kLz4: {
            compressed->resize(LZ4F_compressFrameBound(plain.size(), nullptr));
            size_t size = LZ4F_compressFrame(&(*compressed)[0], compressed->size(), plain.data(),
                                             plain.size(), nullptr);
            if (LZ4F_isError(size)) return false;
            compressed->resize(size);
            return true;
        }
        case kZstd: {
            compressed->resize(ZSTD_compressBound(plain.size()));
            size_t size = ZSTD_compress(&(*compressed)[0], compressed->size(), plain.data(),
                                        plain.size(), 1);
            if (ZSTD_isError(size)) return false;
            compressed->resize(size);
            return true;
        }
    }
    return false;
}

// Returns true for an empty codec field and moves the input unchanged into plain. Combined codec
// bits fall out of the switch into the error below.
bool SyncDecompress(uint32_t flags, std::string compressed, std::string* plain,
                    std::string* error) {
    plain->clear();
    switch (flags & kSyncCompressionMask) {
        case 0:
            *plain = std::move(compressed);
            return true;
        case kBrotli:
            return DecompressBrotli(compressed, plain, error);
        case kLz4:
            return DecompressLz4(compressed, plain, error);
        case kZstd:
            return DecompressZstd(compressed, plain, error);
    }
    *error = "more than one compression flag";
    return false;
}

}  // namespace devsim
