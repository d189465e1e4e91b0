// The mirroring server's encoders, on libavcodec: H.264 through libx264 for
// the screen, and a 1 kHz sine for the sound, as raw 16-bit little-endian
// stereo PCM or Opus. Both run at 48000 Hz stereo, 20 ms per packet.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace devsim {

struct EncodedPacket {
    std::string data;
    bool key_frame = false;
    uint64_t pts_us = 0;
};

// H.264 with a global header: the sequence and picture parameter sets
// travel once, in config(), never inside frames. No B-frames, so each frame
// comes out as soon as it goes in.
class H264Encoder {
  public:
    H264Encoder() = default;
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // width and height must be even; bit_rate 0 lets the encoder choose.
    bool Open(int width, int height, int fps, uint32_t bit_rate, std::string* error);
    // The parameter sets, Annex B.
    const std::string& config() const { return config_; }
    // Encodes the pattern's frame number index.
    bool EncodeFrame(uint32_t index, std::vector<EncodedPacket>* packets, std::string* error);

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::string config_;
    int fps_ = 0;
};

class SineEncoder {
  public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kSamplesPerPacket = 960;  // 20 ms
    static constexpr int kToneHz = 1000;

    SineEncoder() = default;
    ~SineEncoder();
    SineEncoder(const SineEncoder&) = delete;
    SineEncoder& operator=(const SineEncoder&) = delete;

    // opus: libopus at bit_rate (0: 128000); otherwise raw PCM.
    bool Open(bool opus, uint32_t bit_rate, std::string* error);
    // OpusHead for Opus; empty for raw PCM.
    const std::string& config() const { return config_; }
    // The next 20 ms of the tone; an encoder may hold packets back at first.
    bool EncodeNext(std::vector<EncodedPacket>* packets, std::string* error);

    // The sample the tone has at position n (both channels alike).
    static int16_t SampleAt(uint64_t n);

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::string config_;
    uint64_t samples_done_ = 0;
};

}  // namespace devsim
