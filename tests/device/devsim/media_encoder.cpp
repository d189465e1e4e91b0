/*
 * Wraps libavcodec encoders for the simulated mirroring server. H264Encoder draws the test pattern
 * into one reused YUV 4:2:0 frame per call and encodes it with libx264, while SineEncoder makes a
 * 1 kHz tone, either packed by hand as raw PCM or encoded through libopus. Open must succeed
 * before any encode call: it allocates the codec context, frame and packet, copies the codec's
 * global header into config, and sizes the frame buffer. Each encode call sends one frame, then
 * Drain collects whatever packets are ready and converts their timestamps to microseconds. The
 * destructors release whatever Open managed to allocate.
 */
#include "devsim/media_encoder.h"

#include <math.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "devsim/test_pattern.h"

namespace devsim {
namespace {

// av_strerror writes NUL-terminated text into the zeroed buffer, and the name of the failing call
// goes in front of it.
std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return std::string(what) + ": " + text;
}

// Each libav free call takes the pointer's address, frees the object and sets the pointer to null,
// so this also works after a partial or failed Open.
void FreeAll(AVCodecContext** context, AVFrame** frame, AVPacket** packet) {
    avcodec_free_context(context);
    av_frame_free(frame);
    av_packet_free(packet);
}

// Takes every packet the encoder has ready; pts converted from the
// context's time base to microseconds.
bool Drain(AVCodecContext* context, AVPacket* packet, std::vector<EncodedPacket>* packets,
           std::string* error) {
    while (true) {
        int result = avcodec_receive_packet(context, packet);
        // EAGAIN means the encoder needs more input and EOF means it has been flushed; both end
        // the drain with success, possibly having added no packets.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            *error = AvError("avcodec_receive_packet", result);
            return false;
        }
        EncodedPacket out;
        out.data.assign(reinterpret_cast<const char*>(packet->data), packet->size);
        out.key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        // A missing or negative pts becomes 0. At 30 fps the time base is 1/30, so pts 45 becomes
        // 1500000 us.
        int64_t pts = packet->pts == AV_NOPTS_VALUE ? 0 : std::max<int64_t>(0, packet->pts);
        out.pts_us = static_cast<uint64_t>(av_rescale_q(pts, context->time_base, {1, 1000000}));
        packets->push_back(std::move(out));
        // Unreferencing releases the packet's buffer so the same packet can be filled again on the
        // next turn of the loop.
        av_packet_unref(packet);
    }
}

}  // namespace

H264Encoder::~H264Encoder() {
    FreeAll(&context_, &frame_, &packet_);
}

bool H264Encoder::Open(int width, int height, int fps, uint32_t bit_rate, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = "no libx264 encoder in libavcodec";
        return false;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        *error = "out of memory";
        return false;
    }
    fps_ = fps;
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    // With time base 1/fps, each frame's pts is its index; gop_size of fps*2 asks for a key frame
    // every two seconds' worth of frames, for example 120 frames at 60 fps.
    context_->time_base = {1, fps};
    context_->framerate = {fps, 1};
    context_->gop_size = fps * 2;
    context_->max_b_frames = 0;
    context_->thread_count = 1;
    // This flag has the encoder put its parameter sets into extradata, which is copied into
    // config_ once avcodec_open2 succeeds.
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (bit_rate != 0) context_->bit_rate = bit_rate;
    // These are set on libx264's private context before opening; the zerolatency tune removes
    // lookahead buffering so packets come out per frame.
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    int result = avcodec_open2(context_, codec, nullptr);
    if (result < 0) {
        *error = AvError("opening libx264", result);
        return false;
    }
    config_.assign(reinterpret_cast<const char*>(context_->extradata), context_->extradata_size);
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    // The buffer is allocated only after the format and size are set, because av_frame_get_buffer
    // sizes it from them.
    result = av_frame_get_buffer(frame_, 0);
    if (result < 0) {
        *error = AvError("av_frame_get_buffer", result);
        return false;
    }
    return true;
}

bool H264Encoder::EncodeFrame(uint32_t index, std::vector<EncodedPacket>* packets,
                              std::string* error) {
    // The encoder may still hold a reference to the previous buffer; making the frame writable
    // gives DrawPattern a buffer it can overwrite.
    int result = av_frame_make_writable(frame_);
    if (result < 0) {
        *error = AvError("av_frame_make_writable", result);
        return false;
    }
    DrawPattern(index, frame_->width, frame_->height, frame_->data, frame_->linesize);
    frame_->pts = index;
    // The first frame of the stream must be an IDR frame.
    frame_->pict_type = index == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    result = avcodec_send_frame(context_, frame_);
    if (result < 0) {
        *error = AvError("avcodec_send_frame", result);
        return false;
    }
    return Drain(context_, packet_, packets, error);
}

SineEncoder::~SineEncoder() {
    FreeAll(&context_, &frame_, &packet_);
}

int16_t SineEncoder::SampleAt(uint64_t n) {
    // 1000 Hz divides 48000, so the tone repeats every 48 samples and wrapping n at 48000 keeps
    // the phase small without a jump. For n = 12 the phase is pi/2 and the sample is 8192, a
    // quarter of full scale.
    double phase = 2.0 * M_PI * kToneHz * static_cast<double>(n % kSampleRate) / kSampleRate;
    return static_cast<int16_t>(lround(8192.0 * sin(phase)));
}

bool SineEncoder::Open(bool opus, uint32_t bit_rate, std::string* error) {
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) {
        *error = "out of memory";
        return false;
    }
    // Raw PCM needs no codec: context_ stays null, which EncodeNext uses to choose the hand-packed
    // path, and config_ stays empty.
    if (!opus) return true;
    const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
    if (!codec) {
        *error = "no libopus encoder in libavcodec";
        return false;
    }
    context_ = avcodec_alloc_context3(codec);
    if (!context_) {
        *error = "out of memory";
        return false;
    }
    context_->sample_rate = kSampleRate;
    context_->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context_->ch_layout, kChannels);
    context_->bit_rate = bit_rate != 0 ? bit_rate : 128000;
    // With time base 1/48000, a frame's pts is the number of its first sample.
    context_->time_base = {1, kSampleRate};
    int result = avcodec_open2(context_, codec, nullptr);
    if (result < 0) {
        *error = AvError("opening libopus", result);
        return false;
    }
    config_.assign(reinterpret_cast<const char*>(context_->extradata), context_->extradata_size);
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->nb_samples = kSamplesPerPacket;
    frame_->sample_rate = kSampleRate;
    av_channel_layout_default(&frame_->ch_layout, kChannels);
    result = av_frame_get_buffer(frame_, 0);
    if (result < 0) {
        *error = AvError("av_frame_get_buffer", result);
        return false;
    }
    return true;
}

bool SineEncoder::EncodeNext(std::vector<EncodedPacket>* packets, std::string* error) {
    uint64_t first = samples_done_;
    // The counter advances before encoding, so each call covers the next 960 samples whichever
    // path it takes.
    samples_done_ += kSamplesPerPacket;
    if (!context_) {
        EncodedPacket out;
        // 960 samples times 2 channels times 2 bytes is 3840 bytes; each sample is written low
        // byte first, once for each channel.
        out.data.resize(kSamplesPerPacket * kChannels * 2);
        char* bytes = out.data.data();
        for (int i = 0; i < kSamplesPerPacket; ++i) {
            uint16_t sample = static_cast<uint16_t>(SampleAt(first + i));
            for (int channel = 0; channel < kChannels; ++channel) {
                *bytes++ = static_cast<char>(sample & 0xff);
                *bytes++ = static_cast<char>(sample >> 8);
            }
        }
        // A packet starting at sample 960 gets pts 20000 us; raw packets are never marked as key
        // frames.
        out.pts_us = first * 1000000 / kSampleRate;
        packets->push_back(std::move(out));
        return true;
    }
    int result = av_frame_make_writable(frame_);
    if (result < 0) {
        *error = AvError("av_frame_make_writable", result);
        return false;
    }
    // S16 is interleaved, so the two channels of each sample sit next to each other in data[0].
    int16_t* samples = reinterpret_cast<int16_t*>(frame_->data[0]);
    for (int i = 0; i < kSamplesPerPacket; ++i) {
        int16_t sample = SampleAt(first + i);
        for (int channel = 0; channel < kChannels; ++channel) *samples++ = sample;
    }
    frame_->pts = static_cast<int64_t>(first);
    result = avcodec_send_frame(context_, frame_);
    if (result < 0) {
        *error = AvError("avcodec_send_frame", result);
        return false;
    }
    return Drain(context_, packet_, packets, error);
}

}  // namespace devsim
