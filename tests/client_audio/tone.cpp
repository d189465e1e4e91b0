/*
 * Makes and measures the test tone. tone_value gives the sine at a frame number, tone_s16le packs
 * it as interleaved S16LE bytes, and tone_opus feeds those bytes to libopus through libavcodec one
 * encoder frame at a time, collecting a config packet and then each encoded packet with its pts in
 * microseconds. read_float_stereo loads a raw float file, and analyse_tone finds the longest
 * stretch of sound in it and measures amplitude, channel correlation and frequency there. Because
 * tone_s16le takes an absolute start frame, consecutive calls continue one waveform without a
 * phase jump.
 */
#include "tone.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Scales to S16 with rounding, e.g. 0.5 gives 16384; inputs must stay below 1.0 in magnitude,
// since 1.0 gives 32768, past the int16_t range.
int16_t to_s16(double v) {
    return static_cast<int16_t>(lrint(v * 32768.0));
}

// Phase comes from the absolute frame index rather than being accumulated, so any chunk reproduces
// the same samples; at 1000 Hz and 48000 Hz one period is 48 frames.
double tone_value(const ToneSpec& tone, double amplitude, int64_t frame) {
    return amplitude * sin(2 * M_PI * tone.frequency * static_cast<double>(frame) / kToneRate);
}

}  // namespace

std::vector<uint8_t> tone_s16le(const ToneSpec& tone, int64_t start, int frames) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        int64_t frame = start + i;
        for (double amplitude : {tone.amplitude_left, tone.amplitude_right}) {
            // Going through uint16_t keeps the two's-complement bits, so the shifts split them
            // into bytes, low byte first: -1 gives FF FF.
            auto v = static_cast<uint16_t>(to_s16(tone_value(tone, amplitude, frame)));
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

std::vector<OpusPacket> tone_opus(const ToneSpec& tone, int total_frames) {
    std::vector<OpusPacket> packets;
    // An empty result means no libopus encoder was found or it would not open.
    const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
    if (!codec) {
        return packets;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = kToneRate;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 128000;
    ctx->time_base = AVRational{1, kToneRate};
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return packets;
    }
    // The encoder's extradata becomes the first entry, marked as config with pts 0, ahead of any
    // audio packet.
    packets.push_back(OpusPacket{std::vector<uint8_t>(ctx->extradata, ctx->extradata + ctx->extradata_size), 0, true});

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Takes every packet the encoder has ready until receive returns nonzero. Each pts is rescaled
    // from sample units to microseconds, e.g. 960 becomes 20000, and a negative pts is clamped to
    // 0.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            int64_t pts_us = av_rescale_q(packet->pts, ctx->time_base, AVRational{1, 1000000});
            packets.push_back(OpusPacket{std::vector<uint8_t>(packet->data, packet->data + packet->size),
                                         pts_us < 0 ? 0 : pts_us, false});
            av_packet_unref(packet);
        }
    };
    // The encoder sets frame_size when it opens; only whole frames are sent, so a tail shorter
    // than frame_size is never encoded.
    const int frame_size = ctx->frame_size;
    for (int start = 0; start + frame_size <= total_frames; start += frame_size) {
        frame->format = AV_SAMPLE_FMT_S16;
        frame->nb_samples = frame_size;
        frame->sample_rate = kToneRate;
        frame->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        // The fields are set again on every pass because av_frame_unref below resets the frame,
        // and av_frame_get_buffer needs format, nb_samples and layout first.
        if (av_frame_get_buffer(frame, 0) < 0) {
            break;
        }
        std::vector<uint8_t> pcm = tone_s16le(tone, start, frame_size);
        // Packed stereo S16 lies entirely in data[0]; pcm is frame_size × 4 bytes.
        memcpy(frame->data[0], pcm.data(), pcm.size());
        frame->pts = start;
        if (avcodec_send_frame(ctx, frame) < 0) {
            break;
        }
        av_frame_unref(frame);
        drain();
    }
    // A null frame marks end of stream, so the encoder flushes the packets it still holds before
    // the last drain.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return packets;
}

std::vector<float> read_float_stereo(const std::string& path) {
    std::vector<float> samples;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        return samples;
    }
    float buf[4096];
    size_t n;
    while ((n = fread(buf, sizeof(float), 4096, file)) > 0) {
        samples.insert(samples.end(), buf, buf + n);
    }
    fclose(file);
    // Rounds down to an even count, e.g. 7 floats become 6, so the vector holds whole stereo
    // frames.
    samples.resize(samples.size() / 2 * 2);
    return samples;
}

// Works in frames of two floats, where a frame counts as silent when both channels are under 1e-4
// in magnitude.
ToneReport analyse_tone(const std::vector<float>& samples, size_t edge_frames) {
    ToneReport r;
    const size_t frames = samples.size() / 2;
    r.total_frames = frames;
    const float quiet = 1e-4f;
    auto silent = [&](size_t i) { return fabsf(samples[2 * i]) < quiet && fabsf(samples[2 * i + 1]) < quiet; };

    size_t first = 0;
    while (first < frames && silent(first)) {
        ++first;
    }
    r.leading_silence = first;

    // A sine touches zero only at single samples; a run of silent frames is
    // a gap in the sound.
    const size_t gap = 8;
    size_t best_start = first, best_len = 0;
    auto consider = [&](size_t s, size_t e) {
        if (e > s && e - s > best_len) {
            best_start = s;
            best_len = e - s;
        }
    };
    size_t segment_start = first;
    size_t k = first;
    while (k < frames) {
        if (!silent(k)) {
            ++k;
            continue;
        }
        size_t run_end = k;
        while (run_end < frames && silent(run_end)) {
            ++run_end;
        }
        // A short silent run stays inside the segment; a long one, or silence running to the end,
        // closes it. E.g. 3 silent frames at 1000 are kept, while 20 silent frames at 2000 close
        // the segment [first, 2000) and start the next at 2020.
        if (run_end - k >= gap || run_end == frames) {
            consider(segment_start, k);
            segment_start = run_end;
        }
        k = run_end;
    }
    consider(segment_start, frames);
    // Too short to keep anything once both edges are trimmed: the report then holds only the frame
    // counts and leading silence, with frequency and amplitudes 0.
    if (best_len <= 2 * edge_frames) {
        return r;
    }
    r.segment_start = best_start + edge_frames;
    r.segment_frames = best_len - 2 * edge_frames;

    double sum_ll = 0, sum_rr = 0, sum_lr = 0;
    size_t crossings = 0;
    size_t first_crossing = 0, last_crossing = 0;
    for (size_t j = r.segment_start; j < r.segment_start + r.segment_frames; ++j) {
        double l = samples[2 * j];
        double rr = samples[2 * j + 1];
        sum_ll += l * l;
        sum_rr += rr * rr;
        sum_lr += l * rr;
        // Counts upward zero crossings of the left channel: the previous sample negative and this
        // one non-negative. The stretch's first frame has no predecessor inside it and is not
        // tested.
        if (j > r.segment_start && samples[2 * (j - 1)] < 0 && l >= 0) {
            if (!crossings) {
                first_crossing = j;
            }
            last_crossing = j;
            ++crossings;
        }
    }
    double n = static_cast<double>(r.segment_frames);
    // RMS × √2 is a sine's peak: a 0.5 sine has an RMS of about 0.354.
    r.amplitude_left = sqrt(sum_ll / n) * M_SQRT2;
    r.amplitude_right = sqrt(sum_rr / n) * M_SQRT2;
    // Normalised cross product: +1 when right is a positive multiple of left, as in the default
    // 0.5/0.25 tone; it stays 0 when either channel is all zeros.
    if (sum_ll > 0 && sum_rr > 0) {
        r.right_left_correlation = sum_lr / sqrt(sum_ll * sum_rr);
    }
    if (crossings >= 2) {
        // crossings − 1 whole periods span last − first frames: 11 crossings 480 frames apart give
        // 10 × 48000 / 480 = 1000 Hz.
        r.frequency = static_cast<double>(crossings - 1) * kToneRate / static_cast<double>(last_crossing - first_crossing);
    }
    return r;
}

std::string describe(const ToneReport& r) {
    std::ostringstream out;
    out << "frames " << r.total_frames << ", leading silence " << r.leading_silence << ", stretch " << r.segment_start
        << "+" << r.segment_frames << ", frequency " << r.frequency << ", amplitude L " << r.amplitude_left << " R "
        << r.amplitude_right << ", correlation " << r.right_left_correlation;
    return out.str();
}
