// The sync decoders fed compressed data from a device: brotli, LZ4 or zstd
// chosen by the first byte, the rest given in pieces whose sizes come from
// the input too. The output is bounded so that a small input that expands
// hugely ends the run rather than the time budget.
#include <memory>

#include "adb/compression/compression_utils.h"
#include "adb/types.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kOutputBuffer = 64 * 1024;
constexpr size_t kOutputLimit = 16 * 1024 * 1024;

// Runs the decoder until it wants input, finishes or fails; false once it
// finished, failed or produced too much.
bool drain(Decoder* decoder, size_t* produced) {
    while (true) {
        CharSpan output;
        DecodeResult result = decoder->Decode(&output);
        if (output.size > kOutputBuffer) __builtin_trap();
        *produced += output.size;
        if (*produced > kOutputLimit) return false;
        switch (result) {
            case DecodeResult::NeedsInput:
                return true;
            case DecodeResult::OutputPending:
                continue;
            case DecodeResult::Finished:
            case DecodeResult::Failure:
                return false;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput || size < 2) return 0;
    fuzz_quiet_logging();
    FuzzInput input(data, size);
    const uint8_t kind = input.Byte();
    const size_t piece = 1 + input.Byte() * 64;

    std::unique_ptr<char[]> buffer(new char[kOutputBuffer]);
    CharSpan span{buffer.get(), kOutputBuffer};
    DecoderHolder holder;
    Decoder* decoder;
    switch (kind % 3) {
        case 0:
            decoder = &holder.emplace<BrotliDecoder>(span);
            break;
        case 1:
            decoder = &holder.emplace<LZ4Decoder>(span);
            break;
        default:
            decoder = &holder.emplace<ZstdDecoder>(span);
            break;
    }

    size_t produced = 0;
    bool going = true;
    while (going && input.remaining() > 0) {
        std::string bytes = input.Bytes(piece);
        decoder->Append(Block(bytes.begin(), bytes.end()));
        going = drain(decoder, &produced);
    }
    if (going && decoder->Finish()) drain(decoder, &produced);
    return 0;
}
