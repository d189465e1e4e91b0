#pragma once

// Plays the device's sound: the frame sink of the audio decoder. Decoded
// frames are converted to interleaved 32-bit float, queued in a lock-free
// ring (filled on the audio demuxer thread) and read by SDL's audio callback.
// The queued amount is kept near a target: silence while filling up and on
// underflow, old samples dropped when too much is queued, and a slow stretch
// or squeeze of the stream through the resampler's compensation.

#include <stdint.h>

#include <atomic>

#include <SDL_audio.h>

#include "audiobuf.h"
#include "average.h"
#include "trait/frame_sink.h"
#include "util/tick.h"

struct SwrContext;

struct vl_audio_player {
    struct vl_frame_sink frame_sink;

    SDL_AudioDeviceID device;

    // Target buffering delay, and the same in samples.
    vl_tick target_buffering_delay;
    uint32_t target_buffering;

    // SDL's callback size, as a duration and in samples.
    vl_tick output_buffer_duration;
    uint16_t output_buffer;

    struct vl_audiobuf buf;

    struct SwrContext* swr_ctx;
    unsigned sample_rate;
    unsigned nb_channels;
    unsigned out_bytes_per_sample;

    // Resampler output buffer and its size in bytes.
    uint8_t* swr_buf;
    size_t swr_buf_alloc_size;

    // Average of the queued sample count, as the producer sees it.
    struct vl_average avg_buffering;
    uint32_t samples_since_resync;

    // Silence samples the callback inserted since the producer last looked.
    std::atomic<uint32_t> underflow;

    // The compensation currently applied to the resampler.
    int compensation;

    // Set by the producer once a first frame went into the ring.
    std::atomic<bool> received;
    // Set by the callback once it has started playing.
    std::atomic<bool> played;
};

void vl_audio_player_init(struct vl_audio_player* ap, vl_tick target_buffering, vl_tick output_buffer_duration);

// SDL's audio callback (SDL's audio thread); `len` is in bytes.
void audio_output_callback(void* userdata, uint8_t* stream, int len);

// The compensation (in samples over four seconds of audio) for an average
// buffering `avg` against the target, with `current` samples queued now.
// `compensating` tells whether a compensation is applied already (a
// narrower dead band then).
int vl_audio_player_compute_compensation(uint32_t target, float avg, uint32_t current, unsigned sample_rate,
                                         bool compensating);
