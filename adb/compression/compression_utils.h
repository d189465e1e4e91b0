#pragma once

// Streaming codecs for the file data of sync transfers: none (plain copy),
// brotli, LZ4 frame and zstd, all behind one small interface so that the send
// and receive loops work the same for every variant.
//
// Input queues up as Blocks; output leaves in pieces of at most one output
// block (encoders) or one output buffer (decoders), driven by four results:
//   Failure        the library reported an error; the caller stops.
//   Finished       the end was signalled, all input consumed, all output delivered.
//   NeedsInput     nothing more until more input is appended or the end signalled.
//   OutputPending  call again: more output is ready or being produced.
//
// Encoders and decoders have no virtual destructor: their owner always holds
// and destroys the concrete type (see the holders at the end).

#include <stddef.h>

#include <variant>

#include "adb/types.h"

struct BrotliEncoderStateStruct;
struct BrotliDecoderStateStruct;
struct LZ4F_cctx_s;
struct LZ4F_dctx_s;
struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

enum class DecodeResult {
    Failure = 0,
    Finished = 1,
    NeedsInput = 2,
    OutputPending = 3,
};

enum class EncodeStatus {
    Failure = 0,
    Finished = 1,
    NeedsInput = 2,
    OutputPending = 3,
};

// A view of bytes inside a decoder's output buffer.
struct CharSpan {
    char* data = nullptr;
    size_t size = 0;
};

class Encoder {
  public:
    explicit Encoder(size_t output_block_size) : output_block_size_(output_block_size) {}
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Queues input; an empty block adds nothing.
    void Append(Block block);
    // Signals the end of input. Calling it twice is a programming fault.
    bool Finish();

    // Sets *output to the next piece of encoded data (possibly empty).
    virtual EncodeStatus Encode(Block* output) = 0;

  protected:
    ~Encoder() = default;

    const size_t output_block_size_;
    bool finished_ = false;
    IOVector input_;
};

class Decoder {
  public:
    explicit Decoder(CharSpan output_buffer) : output_buffer_(output_buffer) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void Append(Block&& block);
    // Signals the end of input: true the first time, false (logged) after that.
    bool Finish();

    // Sets *output to the bytes this call produced, inside the output buffer;
    // the caller consumes them before the next call.
    virtual DecodeResult Decode(CharSpan* output) = 0;

  protected:
    ~Decoder() = default;

    bool finished_ = false;
    IOVector input_;
    const CharSpan output_buffer_;  // not owned
};

class NullEncoder final : public Encoder {
  public:
    explicit NullEncoder(size_t output_block_size) : Encoder(output_block_size) {}
    EncodeStatus Encode(Block* output) override;
};

class BrotliEncoder final : public Encoder {
  public:
    explicit BrotliEncoder(size_t output_block_size);
    ~BrotliEncoder();
    EncodeStatus Encode(Block* output) override;

  private:
    Block output_block_;
    size_t output_bytes_left_;
    BrotliEncoderStateStruct* state_;
};

class LZ4Encoder final : public Encoder {
  public:
    explicit LZ4Encoder(size_t output_block_size);
    ~LZ4Encoder();
    EncodeStatus Encode(Block* output) override;

  private:
    bool OutputReady() const;

    bool frame_ended_ = false;
    LZ4F_cctx_s* context_ = nullptr;
    IOVector queued_output_;
};

class ZstdEncoder final : public Encoder {
  public:
    explicit ZstdEncoder(size_t output_block_size);
    ~ZstdEncoder();
    EncodeStatus Encode(Block* output) override;

  private:
    ZSTD_CCtx_s* context_;
};

class NullDecoder final : public Decoder {
  public:
    explicit NullDecoder(CharSpan output_buffer) : Decoder(output_buffer) {}
    DecodeResult Decode(CharSpan* output) override;
};

// The compressed decoders fail, instead of waiting for ever, when the end of
// input was signalled and the stream stopped short of its own end, and when
// bytes follow the end of the stream.
class BrotliDecoder final : public Decoder {
  public:
    explicit BrotliDecoder(CharSpan output_buffer);
    ~BrotliDecoder();
    DecodeResult Decode(CharSpan* output) override;

  private:
    BrotliDecoderStateStruct* state_;
};

class LZ4Decoder final : public Decoder {
  public:
    explicit LZ4Decoder(CharSpan output_buffer);
    ~LZ4Decoder();
    DecodeResult Decode(CharSpan* output) override;

  private:
    bool stream_ended_ = false;
    LZ4F_dctx_s* context_ = nullptr;
};

class ZstdDecoder final : public Decoder {
  public:
    explicit ZstdDecoder(CharSpan output_buffer);
    ~ZstdDecoder();
    DecodeResult Decode(CharSpan* output) override;

  private:
    bool stream_ended_ = false;
    ZSTD_DCtx_s* context_;
};

// What the sync code keeps on its stack for one file.
using EncoderHolder =
        std::variant<std::monostate, NullEncoder, BrotliEncoder, LZ4Encoder, ZstdEncoder>;
using DecoderHolder =
        std::variant<std::monostate, NullDecoder, BrotliDecoder, LZ4Decoder, ZstdDecoder>;
