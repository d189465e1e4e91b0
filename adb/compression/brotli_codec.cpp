// Brotli at quality 1, the library's fastest useful setting.
#include "adb/compression/compression_utils.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <android-base/logging.h>

namespace {

// The library reads from the pointer only when bytes are available, but it
// must never be null.
const uint8_t* front_bytes(const IOVector& input) {
    // A static byte keeps the returned address valid after this function returns, so the library
    // can hold it for the length of its call.
    static const uint8_t kNothing = 0;
    const char* data = input.front_data();
    return data ? reinterpret_cast<const uint8_t*>(data) : &kNothing;
}

}  // namespace

// output_block_ starts as one whole block with all of it unfilled, and output_bytes_left_ counts
// the unfilled tail, so output builds up in this block across calls to Encode.
BrotliEncoder::BrotliEncoder(size_t output_block_size)
    : Encoder(output_block_size),
      output_block_(output_block_size),
      output_bytes_left_(output_block_size),
      state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    // CHECK ends the process when the library cannot make its state, so state_ is never null once
    // the constructor returns.
    CHECK(state_ != nullptr) << "failed to initialize Brotli compression context";
    // Brotli takes parameters only before the first compress call, so quality is set here.
    BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, 1);
}

BrotliEncoder::~BrotliEncoder() {
    BrotliEncoderDestroyInstance(state_);
}

// A piece leaves only when the block fills or the stream ends, so a call can return NeedsInput
// with *output empty while compressed bytes wait in output_block_.
EncodeStatus BrotliEncoder::Encode(Block* output) {
    output->clear();
    while (true) {
        size_t available_in = input_.front_size();
        const uint8_t* next_in = front_bytes(input_);
        size_t available_out = output_bytes_left_;
        // Writing resumes after the bytes already in the block: with a 4096-byte block and 3096
        // left, the library writes from offset 1000.
        uint8_t* next_out = reinterpret_cast<uint8_t*>(output_block_.data()) +
                            (output_block_size_ - output_bytes_left_);
        // Once Finish was called, FINISH makes the library flush what it holds and write the
        // stream's end, which may take several rounds.
        BrotliEncoderOperation operation =
                finished_ ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        if (!BrotliEncoderCompressStream(state_, operation, &available_in, &next_in,
                                         &available_out, &next_out, nullptr)) {
            return EncodeStatus::Failure;
        }
        // The library lowers available_in as it reads, so the difference is the number of bytes
        // consumed from the front block.
        input_.discard_front(input_.front_size() - available_in);
        output_bytes_left_ = available_out;

        if (BrotliEncoderIsFinished(state_)) {
            // The last block is trimmed to the bytes written: 4096 with 1096 left gives 3000
            // bytes.
            output_block_.resize(output_block_size_ - output_bytes_left_);
            *output = std::move(output_block_);
            return EncodeStatus::Finished;
        }
        // A full block leaves and a fresh one takes its place; OutputPending makes the caller
        // return for whatever the library still holds.
        if (output_bytes_left_ == 0) {
            *output = std::move(output_block_);
            output_block_ = Block(output_block_size_);
            output_bytes_left_ = output_block_size_;
            return EncodeStatus::OutputPending;
        }
        // After the end of input the stream is completed in further rounds;
        // before it, a consumed input waits for more.
        if (input_.empty() && !finished_) return EncodeStatus::NeedsInput;
    }
}

BrotliDecoder::BrotliDecoder(CharSpan output_buffer)
    : Decoder(output_buffer), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    CHECK(state_ != nullptr) << "failed to initialize Brotli decompression context";
}

BrotliDecoder::~BrotliDecoder() {
    BrotliDecoderDestroyInstance(state_);
}

// Each call makes one library call on the front input block only, and writes from the start of the
// output buffer, so it overwrites the previous call's bytes.
DecodeResult BrotliDecoder::Decode(CharSpan* output) {
    size_t available_in = input_.front_size();
    const uint8_t* next_in = front_bytes(input_);
    size_t available_out = output_buffer_.size;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(output_buffer_.data);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state_, &available_in, &next_in, &available_out, &next_out, nullptr);
    size_t consumed = input_.front_size() - available_in;
    input_.discard_front(consumed);
    *output = CharSpan{output_buffer_.data, output_buffer_.size - available_out};

    switch (result) {
        case BROTLI_DECODER_RESULT_ERROR:
            LOG(ERROR) << "BrotliDecoderDecompressStream failed: "
                       << BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_));
            return DecodeResult::Failure;
        case BROTLI_DECODER_RESULT_SUCCESS:
            // A completed stream with input still queued means bytes follow the end of the stream.
            if (!input_.empty()) {
                LOG(ERROR) << "Brotli stream hit end before reading all data";
                return DecodeResult::Failure;
            }
            // Before Finish is called, even a completed stream reports NeedsInput.
            return finished_ ? DecodeResult::Finished : DecodeResult::NeedsInput;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // Only the front block was offered, so with more blocks queued the caller should call
            // again to feed the next one.
            if (!input_.empty()) return DecodeResult::OutputPending;
            // With the end of input signalled and nothing queued, the stream can never complete.
            if (finished_) {
                LOG(ERROR) << "Brotli stream truncated: input ended before the end of the stream";
                return DecodeResult::Failure;
            }
            return DecodeResult::NeedsInput;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // The output buffer filled: the caller consumes *output, then calls again.
            return DecodeResult::OutputPending;
    }
    // Reached only for a library result outside the four cases above.
    return DecodeResult::Failure;
}
