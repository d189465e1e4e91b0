#include "audio_player.h"

#include <assert.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "util/log.h"
#include "util/thread.h"

#define VL_AUDIO_PLAYER_FROM_SINK(SINK) VL_SINK_OWNER(SINK, vl_audio_player, frame_sink)

#define VL_SDL_SAMPLE_FMT AUDIO_F32
#define VL_AV_SAMPLE_FMT AV_SAMPLE_FMT_FLT

// Initial resampler output buffer, in samples.
#define VL_SWR_INITIAL_SAMPLES 4096
// Slack added whenever the resampler output buffer grows, in bytes.
#define VL_SWR_GROWTH_SLACK 4096
// Extra resampler output room beyond its delay and the frame.
#define VL_SWR_EXTRA_ROOM 256
#define VL_AVERAGE_RANGE 128

static uint32_t compensation_distance(unsigned sample_rate) {
    return 4 * sample_rate;
}

int vl_audio_player_compute_compensation(uint32_t target, float avg, uint32_t current, unsigned sample_rate,
                                         bool compensating) {
    int diff = static_cast<int>(target) - static_cast<int>(avg);

    // A dead band, narrower once compensating, so that small noise in the
    // average does not keep changing the resampler.
    int threshold = compensating ? static_cast<int>(sample_rate / 1000)  // 1 ms
                                 : static_cast<int>(4 * sample_rate / 1000);  // 4 ms
    if (abs(diff) < threshold) {
        diff = 0;
    } else if (diff < 0 && current < target) {
        // Too much on average, but not now: squeezing would only underflow.
        diff = 0;
    }

    // At most 2 % of the rate.
    int max = static_cast<int>(compensation_distance(sample_rate) / 50);
    if (diff < -max) {
        diff = -max;
    } else if (diff > max) {
        diff = max;
    }
    return diff;
}

void audio_output_callback(void* userdata, uint8_t* stream, int len_int) {
    auto* ap = static_cast<vl_audio_player*>(userdata);
    assert(len_int > 0);
    size_t len = static_cast<size_t>(len_int);
    assert(len % ap->buf.sample_size == 0);
    uint32_t count = static_cast<uint32_t>(len / ap->buf.sample_size);

    bool played = ap->played.load(std::memory_order_relaxed);
    if (!played) {
        uint32_t buffered = vl_audiobuf_can_read(&ap->buf);
        if (buffered < ap->target_buffering) {
            LOGV("[Audio] Inserting initial buffering silence: %u samples", count);
            memset(stream, 0, len);
            return;
        }
    }

    uint32_t read = vl_audiobuf_read(&ap->buf, stream, count);
    if (read < count) {
        uint32_t silence = count - read;
        LOGD("[Audio] Buffer underflow, inserting silence: %u samples", silence);
        memset(stream + read * ap->buf.sample_size, 0, silence * ap->buf.sample_size);
        if (ap->received.load(std::memory_order_relaxed)) {
            // The producer takes this into account in its buffering average.
            ap->underflow.fetch_add(silence, std::memory_order_relaxed);
        }
    }

    ap->played.store(true, std::memory_order_relaxed);
}

static uint8_t* audio_player_grow_swr_buf(vl_audio_player* ap, size_t min_size) {
    if (min_size <= ap->swr_buf_alloc_size) {
        return ap->swr_buf;
    }
    size_t new_size = min_size + VL_SWR_GROWTH_SLACK;
    void* buf = realloc(ap->swr_buf, new_size);
    if (!buf) {
        LOG_OOM();
        // The old buffer stays valid and owned.
        return nullptr;
    }
    ap->swr_buf = static_cast<uint8_t*>(buf);
    ap->swr_buf_alloc_size = new_size;
    return ap->swr_buf;
}

// Writes `samples` converted samples to the ring. Returns the count written
// before anything had to be dropped; `*dropped` receives the number of old
// samples dropped to make room.
static uint32_t audio_player_queue(vl_audio_player* ap, const uint8_t* data, uint32_t samples, uint32_t* dropped) {
    *dropped = 0;
    uint32_t written = vl_audiobuf_write(&ap->buf, data, samples);
    if (written >= samples) {
        return written;
    }

    // The callback may have made room in the meantime; with the device
    // locked it cannot run, so dropping old samples (moving the consumer's
    // tail) is safe here.
    SDL_LockAudioDevice(ap->device);
    uint32_t remaining = samples - written;
    uint32_t w = vl_audiobuf_write(&ap->buf, data + written * ap->buf.sample_size, remaining);
    written += w;
    remaining -= w;
    if (remaining) {
        *dropped = vl_audiobuf_read(&ap->buf, nullptr, remaining);
        vl_audiobuf_write(&ap->buf, data + written * ap->buf.sample_size, remaining);
    }
    SDL_UnlockAudioDevice(ap->device);
    return written;
}

static void audio_player_resync(vl_audio_player* ap, uint32_t can_read) {
    float avg = vl_average_get(&ap->avg_buffering);
    int compensation = vl_audio_player_compute_compensation(ap->target_buffering, avg, can_read, ap->sample_rate,
                                                            ap->compensation != 0);
    LOGV("[Audio] Buffering: target=%u avg=%f cur=%u compensation=%d", ap->target_buffering, avg, can_read,
         compensation);

    if (compensation != ap->compensation) {
        int ret = swr_set_compensation(ap->swr_ctx, compensation, static_cast<int>(compensation_distance(ap->sample_rate)));
        if (ret < 0) {
            LOGW("Resampling compensation failed: %d", ret);
        } else {
            ap->compensation = compensation;
        }
    }
}

static bool vl_audio_player_frame_sink_push(vl_frame_sink* sink, const AVFrame* frame) {
    vl_audio_player* ap = VL_AUDIO_PLAYER_FROM_SINK(sink);
    SwrContext* swr_ctx = ap->swr_ctx;

    assert(frame->nb_samples >= 0);
    uint32_t frame_samples = static_cast<uint32_t>(frame->nb_samples);

    int64_t delay = swr_get_delay(swr_ctx, ap->sample_rate);
    assert(delay >= 0);
    int64_t room = delay + frame_samples + VL_SWR_EXTRA_ROOM;
    if (room > INT32_MAX / static_cast<int64_t>(ap->buf.sample_size)) {
        LOG_OOM();
        return false;
    }
    uint32_t dst_nb_samples = static_cast<uint32_t>(room);

    uint8_t* swr_buf = audio_player_grow_swr_buf(ap, dst_nb_samples * ap->buf.sample_size);
    if (!swr_buf) {
        return false;
    }

    int ret = swr_convert(swr_ctx, &swr_buf, static_cast<int>(dst_nb_samples),
                          (const uint8_t**) frame->extended_data, frame->nb_samples);
    if (ret < 0) {
        LOGE("Resampling failed: %d", ret);
        return false;
    }

    uint32_t samples = static_cast<uint32_t>(ret);
    if (samples > dst_nb_samples) {
        samples = dst_nb_samples;
    }

    // A frame larger than the whole ring: only its newest samples can stay.
    uint32_t cap = vl_audiobuf_capacity(&ap->buf);
    if (samples > cap) {
        uint32_t skip = samples - cap;
        swr_buf += skip * ap->buf.sample_size;
        samples = cap;
    }

    uint32_t skipped;
    uint32_t written = audio_player_queue(ap, swr_buf, samples, &skipped);

    bool played = ap->played.load(std::memory_order_relaxed);
    uint32_t underflow = 0;
    uint32_t max_buffered;
    if (played) {
        underflow = ap->underflow.exchange(0, std::memory_order_relaxed);
        max_buffered = ap->target_buffering + 12 * ap->output_buffer + ap->target_buffering / 10;
    } else {
        // Playback starts once the target is reached; keep just enough for
        // the first callbacks.
        max_buffered = ap->target_buffering + 2 * ap->output_buffer;
    }

    uint32_t can_read = vl_audiobuf_can_read(&ap->buf);
    if (can_read > max_buffered) {
        uint32_t trimmed = 0;
        SDL_LockAudioDevice(ap->device);
        // The callback may have consumed some in the meantime.
        can_read = vl_audiobuf_can_read(&ap->buf);
        if (can_read > max_buffered) {
            trimmed = vl_audiobuf_read(&ap->buf, nullptr, can_read - max_buffered);
            can_read -= trimmed;
        }
        SDL_UnlockAudioDevice(ap->device);

        skipped += trimmed;
        if (trimmed && played) {
            LOGD("[Audio] Buffering threshold exceeded, skipping %u samples", trimmed);
        }
    }

    ap->received.store(true, std::memory_order_relaxed);

    if (played) {
        // Account at once for what changed the queue besides the regular
        // flow (compensation, underflow silence), so that the average does
        // not lag behind these jumps. Dropped samples are left out: a queue
        // that keeps overflowing would otherwise lower the average with every
        // drop until the compensation stretched the stream, overflowing it
        // further. The average sees the trimmed level instead.
        float instant_compensation = static_cast<float>(static_cast<int64_t>(written) - frame_samples);
        float change = instant_compensation + static_cast<float>(underflow);
        ap->avg_buffering.avg += change;
        if (ap->avg_buffering.avg < 0) {
            ap->avg_buffering.avg = 0;
        }
        vl_average_push(&ap->avg_buffering, static_cast<float>(can_read));

        ap->samples_since_resync += written;
        if (ap->samples_since_resync >= ap->sample_rate) {
            ap->samples_since_resync = 0;
            audio_player_resync(ap, can_read);
        }
    }

    return true;
}

static bool vl_audio_player_frame_sink_open(vl_frame_sink* sink, const AVCodecContext* ctx) {
    vl_audio_player* ap = VL_AUDIO_PLAYER_FROM_SINK(sink);

    if (ctx->ch_layout.nb_channels <= 0 || ctx->sample_rate <= 0) {
        LOGE("Invalid audio format: %d channels at %d Hz", ctx->ch_layout.nb_channels, ctx->sample_rate);
        return false;
    }
    unsigned nb_channels = static_cast<unsigned>(ctx->ch_layout.nb_channels);
    unsigned out_bytes_per_sample = static_cast<unsigned>(av_get_bytes_per_sample(VL_AV_SAMPLE_FMT));
    unsigned sample_rate = static_cast<unsigned>(ctx->sample_rate);

    ap->target_buffering = static_cast<uint32_t>(ap->target_buffering_delay * sample_rate / VL_TICK_FREQ);
    uint64_t output_buffer = static_cast<uint64_t>(ap->output_buffer_duration) * sample_rate / VL_TICK_FREQ;
    if (output_buffer > UINT16_MAX) {
        // SDL counts its callback size in 16 bits.
        LOGE("Audio output buffer too large: %" PRIu64 " samples", output_buffer);
        return false;
    }
    ap->output_buffer = static_cast<uint16_t>(output_buffer);

    SDL_AudioSpec desired = {};
    desired.freq = ctx->sample_rate;
    desired.format = VL_SDL_SAMPLE_FMT;
    desired.channels = static_cast<Uint8>(nb_channels);
    desired.samples = ap->output_buffer;
    desired.callback = audio_output_callback;
    desired.userdata = ap;

    SDL_AudioSpec obtained;
    ap->device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (!ap->device) {
        LOGE("Could not open audio device: %s", SDL_GetError());
        return false;
    }

    SwrContext* swr_ctx = swr_alloc();
    if (!swr_ctx) {
        LOG_OOM();
        goto error_close_audio_device;
    }
    ap->swr_ctx = swr_ctx;

    av_opt_set_chlayout(swr_ctx, "in_chlayout", &ctx->ch_layout, 0);
    av_opt_set_chlayout(swr_ctx, "out_chlayout", &ctx->ch_layout, 0);
    av_opt_set_int(swr_ctx, "in_sample_rate", ctx->sample_rate, 0);
    av_opt_set_int(swr_ctx, "out_sample_rate", ctx->sample_rate, 0);
    av_opt_set_sample_fmt(swr_ctx, "in_sample_fmt", ctx->sample_fmt, 0);
    av_opt_set_sample_fmt(swr_ctx, "out_sample_fmt", VL_AV_SAMPLE_FMT, 0);

    if (swr_init(swr_ctx) < 0) {
        LOGE("Failed to initialize the resampling context");
        goto error_free_swr_ctx;
    }

    ap->sample_rate = sample_rate;
    ap->nb_channels = nb_channels;
    ap->out_bytes_per_sample = out_bytes_per_sample;

    {
        size_t sample_size = nb_channels * out_bytes_per_sample;
        // The target, plus one second of room for bursts.
        if (!vl_audiobuf_init(&ap->buf, sample_size, ap->target_buffering + sample_rate)) {
            goto error_free_swr_ctx;
        }

        size_t initial_swr_buf_size = VL_SWR_INITIAL_SAMPLES * sample_size;
        ap->swr_buf = static_cast<uint8_t*>(malloc(initial_swr_buf_size));
        if (!ap->swr_buf) {
            LOG_OOM();
            goto error_destroy_audiobuf;
        }
        ap->swr_buf_alloc_size = initial_swr_buf_size;
    }

    vl_average_init(&ap->avg_buffering, VL_AVERAGE_RANGE);
    ap->samples_since_resync = 0;
    ap->received.store(false, std::memory_order_relaxed);
    ap->played.store(false, std::memory_order_relaxed);
    ap->underflow.store(0, std::memory_order_relaxed);
    ap->compensation = 0;

    // The decoding thread feeds the audio callback: it must not fall behind.
    if (!vl_thread_set_priority(VL_THREAD_PRIORITY_TIME_CRITICAL)) {
        vl_thread_set_priority(VL_THREAD_PRIORITY_HIGH);
    }

    SDL_PauseAudioDevice(ap->device, 0);
    return true;

error_destroy_audiobuf:
    vl_audiobuf_destroy(&ap->buf);
error_free_swr_ctx:
    swr_free(&ap->swr_ctx);
error_close_audio_device:
    SDL_CloseAudioDevice(ap->device);
    return false;
}

static void vl_audio_player_frame_sink_close(vl_frame_sink* sink) {
    vl_audio_player* ap = VL_AUDIO_PLAYER_FROM_SINK(sink);

    assert(ap->device);
    SDL_PauseAudioDevice(ap->device, 1);
    SDL_CloseAudioDevice(ap->device);

    free(ap->swr_buf);
    ap->swr_buf = nullptr;
    vl_audiobuf_destroy(&ap->buf);
    swr_free(&ap->swr_ctx);
}

void vl_audio_player_init(vl_audio_player* ap, vl_tick target_buffering, vl_tick output_buffer_duration) {
    ap->target_buffering_delay = target_buffering;
    ap->output_buffer_duration = output_buffer_duration;

    static const vl_frame_sink_ops ops = {
        .open = vl_audio_player_frame_sink_open,
        .close = vl_audio_player_frame_sink_close,
        .push = vl_audio_player_frame_sink_push,
    };
    ap->frame_sink.ops = &ops;
}
