#pragma once

// Test tones for the audio path: a stereo sine as the device sends it (raw
// S16LE or Opus packets), and the analysis of what SDL's disk audio driver
// wrote (interleaved stereo 32-bit float).

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ToneSpec {
    double frequency = 1000;
    // Different per channel, so that a channel swap shows.
    double amplitude_left = 0.5;
    double amplitude_right = 0.25;
};

const int kToneRate = 48000;

// `frames` stereo S16 frames of the sine, from frame `start` on, as
// little-endian bytes.
std::vector<uint8_t> tone_s16le(const ToneSpec& tone, int64_t start, int frames);

// Encodes a sine of `total_frames` with libopus in 20 ms packets. The first
// packet is the configuration (the OpusHead header).
struct OpusPacket {
    std::vector<uint8_t> data;
    int64_t pts;  // µs
    bool config;
};
std::vector<OpusPacket> tone_opus(const ToneSpec& tone, int total_frames);

struct ToneReport {
    size_t total_frames = 0;
    size_t leading_silence = 0;  // frames before the first sound
    size_t segment_start = 0;    // the longest stretch of sound without a gap
    size_t segment_frames = 0;
    double frequency = 0;        // of the left channel, from its zero crossings
    double amplitude_left = 0;   // from the RMS of that stretch
    double amplitude_right = 0;
    double right_left_correlation = 0;  // +1: in phase
};

// Reads a disk driver output file as interleaved stereo float.
std::vector<float> read_float_stereo(const std::string& path);

// `edge_frames` are left out at both ends of the stretch (fade-in of a
// codec, a partly silent callback).
ToneReport analyse_tone(const std::vector<float>& samples, size_t edge_frames);

std::string describe(const ToneReport& report);
