/*
 * Records video and audio into one container file on a thread of its own. The packet sinks run on
 * the stream threads: open waits for the output context and adds a stream, push queues a packet
 * reference under count and byte bounds, and close stops the recording. The recorder thread opens
 * the file and waits until each expected stream has opened and queued its configuration packet. It
 * writes the header with those configurations as extradata, then drains both queues, rebasing pts
 * to one common origin and holding each video packet back until the next one gives its duration.
 * All shared fields are guarded by one mutex and one condition, broadcast on every change.
 */
#include "recorder.h"

#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "util/log.h"
#include "util/str.h"

// The last video packet has no successor to give its duration.
#define VL_RECORDER_LAST_PACKET_DURATION 100000  // µs

// Packets arrive with microsecond timestamps and are rescaled from this base to each stream's own
// base when written.
static const AVRational VL_TIME_BASE = {1, 1000000};

// Returns nullptr for AUTO or any unmapped value, which makes opening the output fail. AAC and M4A
// share the mp4 muxer.
const char* vl_recorder_get_format_name(enum vl_record_format format) {
    switch (format) {
        case VL_RECORD_FORMAT_MP4:
        case VL_RECORD_FORMAT_M4A:
        case VL_RECORD_FORMAT_AAC:
            return "mp4";
        case VL_RECORD_FORMAT_MKV:
        case VL_RECORD_FORMAT_MKA:
            return "matroska";
        case VL_RECORD_FORMAT_OPUS:
            return "opus";
        case VL_RECORD_FORMAT_FLAC:
            return "flac";
        case VL_RECORD_FORMAT_WAV:
            return "wav";
        default:
            return nullptr;
    }
}

// Nulls only this local copy of the pointer; the caller's pointer must not be used afterwards.
static void free_packet(AVPacket* packet) {
    av_packet_free(&packet);
}

// Takes the oldest packet of a queue (nullptr when empty). Called with the
// mutex held.
static AVPacket* recorder_pop(vl_recorder* recorder, vl_ring_queue<AVPacket>* queue) {
    // queued_bytes is the total size of the packets in both queues, balancing the addition in
    // recorder_queue_packet.
    AVPacket* packet = vl_ring_queue_pop(queue);
    if (packet) {
        recorder->queued_bytes -= static_cast<size_t>(packet->size);
    }
    return packet;
}

// Needs the mutex held, as recorder_pop does. The queue is destroyed afterwards, so pushes must
// already be refused, which they are once stopped is set.
static void free_queued_packets(vl_recorder* recorder, vl_ring_queue<AVPacket>* queue) {
    while (AVPacket* packet = recorder_pop(recorder, queue)) {
        free_packet(packet);
    }
    vl_ring_queue_destroy(queue);
}

static const AVOutputFormat* find_muxer(const char* name) {
    void* opaque = nullptr;
    const AVOutputFormat* muxer;
    while ((muxer = av_muxer_iterate(&opaque))) {
        // Matches against each entry of the muxer's comma-separated name list, not only the whole
        // name.
        if (vl_str_list_contains(muxer->name, ',', name)) {
            return muxer;
        }
    }
    return nullptr;
}

static bool recorder_open_output_file(vl_recorder* recorder) {
    const char* format_name = vl_recorder_get_format_name(recorder->format);
    const AVOutputFormat* muxer = format_name ? find_muxer(format_name) : nullptr;
    if (!muxer) {
        LOGE("Could not find muxer");
        return false;
    }

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        LOG_OOM();
        return false;
    }
    // The file is opened before any stream exists; the sink opens add the streams later.
    if (avio_open(&ctx->pb, recorder->filename, AVIO_FLAG_WRITE) < 0) {
        LOGE("Failed to open output file: %s", recorder->filename);
        avformat_free_context(ctx);
        return false;
    }
    ctx->oformat = muxer;
    av_dict_set(&ctx->metadata, "comment", "Recorded by vistle 2.4", 0);
    LOGI("Recording started to %s file: %s", format_name, recorder->filename);

    vl_mutex_lock(&recorder->mutex);
    recorder->ctx = ctx;
    // ctx_ready is what recorder_wait_output waits on. It is set under the mutex so that a woken
    // sink sees ctx fully set up.
    recorder->ctx_ready = true;
    vl_cond_broadcast(&recorder->cond);
    vl_mutex_unlock(&recorder->mutex);
    return true;
}

static void recorder_close_output_file(vl_recorder* recorder) {
    // Called only after a successful open; avio_closep also nulls pb.
    avio_closep(&recorder->ctx->pb);
    avformat_free_context(recorder->ctx);
    recorder->ctx = nullptr;
}

static bool recorder_set_extradata(AVStream* stream, const AVPacket* packet) {
    // The padding after extradata must be zeroed, hence the extra AV_INPUT_BUFFER_PADDING_SIZE
    // bytes that are cleared below.
    uint8_t* extradata = static_cast<uint8_t*>(av_malloc(packet->size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) {
        LOG_OOM();
        return false;
    }
    memcpy(extradata, packet->data, packet->size);
    memset(extradata + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // Replaces any extradata that avcodec_parameters_from_context already put there.
    av_freep(&stream->codecpar->extradata);
    stream->codecpar->extradata = extradata;
    stream->codecpar->extradata_size = packet->size;
    return true;
}

// True while a stream needed for the header has not shown up yet.
static bool recorder_header_pending(const vl_recorder* recorder) {
    // Video needs its stream opened and its first packet, the configuration, already queued.
    if (recorder->video
        && (!recorder->video_init || vl_ring_queue_is_empty(&recorder->video_queue))) {
        return true;
    }
    // Audio needs its stream opened, or disabled (which also sets audio_init). Unless it is raw
    // PCM, its configuration must be queued too.
    if (recorder->audio
        && (!recorder->audio_init
            || (recorder->audio_expects_config_packet && vl_ring_queue_is_empty(&recorder->audio_queue)))) {
        return true;
    }
    return false;
}

static bool recorder_write_header(vl_recorder* recorder) {
    vl_mutex_lock(&recorder->mutex);
    // Looping covers spurious wakeups, and a stop ends the wait.
    while (!recorder->stopped && recorder_header_pending(recorder)) {
        vl_cond_wait(&recorder->cond, &recorder->mutex);
    }
    if (recorder->overflowed || (recorder->video && vl_ring_queue_is_empty(&recorder->video_queue))) {
        // Stopped before any video arrived, or the other stream never came.
        vl_mutex_unlock(&recorder->mutex);
        return false;
    }
    AVPacket* video_packet = recorder->video ? recorder_pop(recorder, &recorder->video_queue) : nullptr;
    // After a stop with no audio configuration queued, the pop returns nullptr and the header goes
    // out without audio extradata.
    AVPacket* audio_packet = recorder->audio && recorder->audio_expects_config_packet
        ? recorder_pop(recorder, &recorder->audio_queue) : nullptr;
    // The mutex is released before the muxer calls, so sinks can keep queuing meanwhile.
    vl_mutex_unlock(&recorder->mutex);

    bool ok = true;
    if (video_packet) {
        // The configuration packet is the one with no pts; its bytes become the stream's
        // extradata.
        if (video_packet->pts != AV_NOPTS_VALUE) {
            LOGE("The first video packet is not a config packet");
            ok = false;
        } else {
            AVStream* stream = recorder->ctx->streams[recorder->video_stream.index];
            ok = recorder_set_extradata(stream, video_packet);
        }
    }
    if (ok && audio_packet) {
        if (audio_packet->pts != AV_NOPTS_VALUE) {
            LOGE("The first audio packet is not a config packet");
            ok = false;
        } else {
            AVStream* stream = recorder->ctx->streams[recorder->audio_stream.index];
            ok = recorder_set_extradata(stream, audio_packet);
        }
    }
    if (ok && avformat_write_header(recorder->ctx, nullptr) < 0) {
        LOGE("Failed to write header to %s", recorder->filename);
        ok = false;
    }

    // The configuration packets are freed on every path, since the extradata holds its own copy.
    if (video_packet) {
        free_packet(video_packet);
    }
    if (audio_packet) {
        free_packet(audio_packet);
    }
    return ok;
}

// Rescales the packet to its stream's time base, keeps its pts increasing,
// and writes it (the packet's data is handed over).
static bool recorder_write_packet(vl_recorder* recorder, vl_recorder_stream* st, AVPacket* packet) {
    AVStream* stream = recorder->ctx->streams[st->index];
    // Rescaling covers pts, dts and duration: with a 1/90000 base, 1000000 µs becomes 90000.
    av_packet_rescale_ts(packet, VL_TIME_BASE, stream->time_base);
    // A tie or a step backwards gets last_pts + 1: with a last pts of 500 and an incoming 500, the
    // packet is written at 501 with dts 501.
    if (st->last_pts == AV_NOPTS_VALUE || packet->pts > st->last_pts) {
        st->last_pts = packet->pts;
    } else {
        LOGD("Fixing PTS non monotonically increasing in stream %d (%lli >= %lli)", st->index,
             static_cast<long long>(st->last_pts), static_cast<long long>(packet->pts));
        packet->pts = ++st->last_pts;
        packet->dts = packet->pts;
    }
    // The write takes the packet's data; the caller still frees the AVPacket itself.
    return av_interleaved_write_frame(recorder->ctx, packet) >= 0;
}

// At most one popped packet per stream per round, plus the video packet waiting for its duration.
struct held_packets {
    AVPacket* video;
    AVPacket* audio;
    AVPacket* previous_video;  // kept back until the next one gives its duration
};

static void held_packets_free(held_packets* held) {
    av_packet_free(&held->video);
    av_packet_free(&held->audio);
    av_packet_free(&held->previous_video);
}

// Writes the last video packet once every stream is drained.
static void recorder_write_last_packet(vl_recorder* recorder, held_packets* held) {
    if (held->previous_video) {
        // In microseconds, rescaled with the packet in recorder_write_packet.
        held->previous_video->duration = VL_RECORDER_LAST_PACKET_DURATION;
        if (!recorder_write_packet(recorder, &recorder->video_stream, held->previous_video)) {
            LOGW("Could not record last packet");
        }
        av_packet_free(&held->previous_video);
    }
}

static bool recorder_process_packets(vl_recorder* recorder) {
    // The first recorded pts, subtracted from every packet so the file starts at 0.
    held_packets held = {nullptr, nullptr, nullptr};
    int64_t pts_origin = AV_NOPTS_VALUE;
    bool success;

    for (;;) {
        vl_mutex_lock(&recorder->mutex);
        // Wakes only for a stream with no packet held and something queued. A held packet, kept
        // while waiting for the origin, blocks further pops of its stream.
        while (!recorder->stopped) {
            bool video_ready = recorder->video && !held.video && !vl_ring_queue_is_empty(&recorder->video_queue);
            bool audio_ready = recorder->audio && !held.audio && !vl_ring_queue_is_empty(&recorder->audio_queue);
            if (video_ready || audio_ready) {
                break;
            }
            vl_cond_wait(&recorder->cond, &recorder->mutex);
        }
        bool video = recorder->video;
        bool audio = recorder->audio;
        // Also set by an overflow: what the queues hold still goes into the
        // file, as on any stop; nothing more can be queued.
        bool stopped = recorder->stopped;
        if (video && !held.video) {
            held.video = recorder_pop(recorder, &recorder->video_queue);
        }
        if (audio && !held.audio) {
            held.audio = recorder_pop(recorder, &recorder->audio_queue);
        }
        vl_mutex_unlock(&recorder->mutex);

        // The loop ends normally only once stopped is set and both queues are drained.
        if (stopped && !held.video && !held.audio) {
            recorder_write_last_packet(recorder, &held);
            success = true;
            break;
        }

        // A later configuration (on a rotation of the device, say) is not
        // recorded: the container holds the first one as extradata.
        if (held.video && held.video->pts == AV_NOPTS_VALUE) {
            av_packet_free(&held.video);
        }
        if (held.audio && held.audio->pts == AV_NOPTS_VALUE) {
            av_packet_free(&held.audio);
        }

        // The origin is chosen once. With a single stream it is that stream's first packet; with
        // both it is the earlier of their first packets. For video at 2000000 and audio at
        // 1980000, the origin is 1980000 and video starts at 20000.
        if (pts_origin == AV_NOPTS_VALUE) {
            if (!audio) {
                if (!held.video) {
                    continue;
                }
                pts_origin = held.video->pts;
            } else if (!video) {
                if (!held.audio) {
                    continue;
                }
                pts_origin = held.audio->pts;
            } else if (held.video && held.audio) {
                pts_origin = FFMIN(held.video->pts, held.audio->pts);
            } else if (!stopped) {
                // The packet already popped stays held, so the next round waits for the other
                // stream only.
                continue;  // wait for the other stream
            } else if (held.video) {
                pts_origin = held.video->pts;
            } else {
                // Stopped with audio but no video ever: the recording fails.
                success = false;
                break;
            }
        }

        if (held.video) {
            AVPacket* packet = held.video;
            held.video = nullptr;
            // dts follows pts, so the streams are written without reordering.
            packet->pts -= pts_origin;
            packet->dts = packet->pts;
            if (held.previous_video) {
                // A previous packet at 0 followed by this one at 16667 gets a duration of 16667
                // µs.
                held.previous_video->duration = packet->pts - held.previous_video->pts;
                bool ok = recorder_write_packet(recorder, &recorder->video_stream, held.previous_video);
                av_packet_free(&held.previous_video);
                if (!ok) {
                    LOGE("Could not record video packet");
                    av_packet_free(&packet);
                    success = false;
                    break;
                }
            }
            // This packet stays held until the next video packet or the end of the loop.
            held.previous_video = packet;
        }

        if (held.audio) {
            AVPacket* packet = held.audio;
            held.audio = nullptr;
            packet->pts -= pts_origin;
            packet->dts = packet->pts;
            // Audio is written at once, with the duration it arrived with.
            bool ok = recorder_write_packet(recorder, &recorder->audio_stream, packet);
            av_packet_free(&packet);
            if (!ok) {
                LOGE("Could not record audio packet");
                success = false;
                break;
            }
        }
    }

    // Frees whatever an error break left held; freeing a null packet does nothing.
    held_packets_free(&held);
    return success;
}

static bool recorder_record(vl_recorder* recorder) {
    if (!recorder_open_output_file(recorder)) {
        return false;
    }
    bool ok = recorder_write_header(recorder);
    if (ok) {
        ok = recorder_process_packets(recorder);
        // However the recording ended, once the header is out the trailer
        // makes what was written a playable file (an MP4 keeps its index
        // there).
        if (av_write_trailer(recorder->ctx) < 0) {
            LOGE("Failed to write trailer to %s", recorder->filename);
        }
    }
    // The output is closed on every path once it was opened, whether or not a header went out.
    recorder_close_output_file(recorder);
    vl_mutex_lock(&recorder->mutex);
    // A recording cut at the queue bound keeps what it holds, but it failed.
    ok = ok && !recorder->overflowed;
    vl_mutex_unlock(&recorder->mutex);
    return ok;
}

static int recorder_loop(void* data) {
    vl_recorder* recorder = static_cast<vl_recorder*>(data);
    // Low priority, so muxing yields to the decoding and display threads.
    vl_thread_set_priority(VL_THREAD_PRIORITY_LOW);

    bool success = recorder_record(recorder);

    const char* format_name = vl_recorder_get_format_name(recorder->format);
    if (success) {
        LOGI("Recording complete to %s file: %s", format_name, recorder->filename);
    } else {
        LOGE("Recording failed to %s", recorder->filename);
    }
    // Reported before anything waiting on the recorder learns of its end: a
    // sink open still waiting for the output fails its stream once woken,
    // and a failure must reach the run as the recorder's, not the stream's.
    recorder->cbs->on_ended(recorder, success, recorder->cbs_userdata);

    vl_mutex_lock(&recorder->mutex);
    // stopped is set even if a stop or an overflow already set it.
    recorder->stopped = true;
    // From here on late packets fail their stream when the recording failed.
    recorder->failed = !success;
    // Wakes a sink still waiting for the output to open.
    vl_cond_broadcast(&recorder->cond);
    // The queues are freed on this thread under the mutex; later pushes see stopped and return
    // before touching them.
    free_queued_packets(recorder, &recorder->video_queue);
    free_queued_packets(recorder, &recorder->audio_queue);
    vl_mutex_unlock(&recorder->mutex);
    LOGD("Recorder thread ended");
    return 0;
}

// The sinks may open before the muxing thread has the output open: wait for
// it (or for a stop). Called with the mutex held.
static bool recorder_wait_output(vl_recorder* recorder) {
    // ctx_ready is never reset, so once the output is open every later wait passes at once.
    while (!recorder->stopped && !recorder->ctx_ready) {
        vl_cond_wait(&recorder->cond, &recorder->mutex);
    }
    return !recorder->stopped;
}

static AVStream* recorder_add_stream(vl_recorder* recorder, const AVCodecContext* codec_context) {
    // Called with the mutex held. The header waits until every stream is initialised, so adding a
    // stream here always comes before the header.
    AVStream* stream = avformat_new_stream(recorder->ctx, codec_context->codec);
    if (!stream) {
        return nullptr;
    }
    // On failure the half-set stream stays in the context, and the open reports false.
    if (avcodec_parameters_from_context(stream->codecpar, codec_context) < 0) {
        return nullptr;
    }
    return stream;
}

static bool recorder_set_orientation(vl_recorder* recorder, AVStream* stream) {
    uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
    if (!matrix) {
        LOG_OOM();
        return false;
    }
    // The orientation value times 90: VL_ORIENTATION_90 (1) gives 90.0 and VL_ORIENTATION_270 (3)
    // gives 270.0.
    av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), recorder->orientation * 90.0);
    LOGI("Record orientation set to %s", vl_orientation_get_name(recorder->orientation));
    return true;
}

static bool recorder_video_open(vl_packet_sink* sink, AVCodecContext* codec_context) {
    vl_recorder* recorder = VL_SINK_OWNER(sink, vl_recorder, video_packet_sink);
    vl_mutex_lock(&recorder->mutex);
    bool ok = recorder_wait_output(recorder);
    if (ok) {
        AVStream* stream = recorder_add_stream(recorder, codec_context);
        // Orientation 0 adds no display matrix.
        ok = stream && (!recorder->orientation || recorder_set_orientation(recorder, stream));
        if (ok) {
            recorder->video_stream.index = stream->index;
            recorder->video_init = true;
            vl_cond_broadcast(&recorder->cond);
        }
    }
    vl_mutex_unlock(&recorder->mutex);
    return ok;
}

static bool recorder_audio_open(vl_packet_sink* sink, AVCodecContext* codec_context) {
    vl_recorder* recorder = VL_SINK_OWNER(sink, vl_recorder, audio_packet_sink);
    vl_mutex_lock(&recorder->mutex);
    bool ok = recorder_wait_output(recorder);
    if (ok) {
        AVStream* stream = recorder_add_stream(recorder, codec_context);
        ok = stream != nullptr;
        if (ok) {
            recorder->audio_stream.index = stream->index;
            // Raw PCM sends no configuration packet, so the header neither waits for one nor pops
            // one.
            recorder->audio_expects_config_packet = codec_context->codec_id != AV_CODEC_ID_PCM_S16LE;
            recorder->audio_init = true;
            vl_cond_broadcast(&recorder->cond);
        }
    }
    vl_mutex_unlock(&recorder->mutex);
    return ok;
}

static void recorder_video_close(vl_packet_sink* sink) {
    // Closing either sink stops the whole recording; the thread still writes what is already
    // queued.
    vl_recorder_stop(VL_SINK_OWNER(sink, vl_recorder, video_packet_sink));
}

static void recorder_audio_close(vl_packet_sink* sink) {
    vl_recorder_stop(VL_SINK_OWNER(sink, vl_recorder, audio_packet_sink));
}

static bool recorder_queue_packet(vl_recorder* recorder, vl_ring_queue<AVPacket>* queue,
                                  const vl_recorder_stream* stream, const AVPacket* packet) {
    vl_mutex_lock(&recorder->mutex);
    if (recorder->stopped) {
        // Late packets never reach the file. They fail their stream only
        // when the recording failed: once the other stream ended the
        // recording, this one must not turn that end into an error.
        bool failed = recorder->failed;
        vl_mutex_unlock(&recorder->mutex);
        return !failed;
    }
    // The count bound is per queue, but the byte bound covers both queues together.
    if (queue->size >= VL_RECORDER_QUEUE_MAX_PACKETS
        || recorder->queued_bytes + static_cast<size_t>(packet->size) > VL_RECORDER_QUEUE_MAX_BYTES) {
        // The recording cannot keep up (or waits for a stream that never
        // comes): it ends in failure rather than holding the run's memory.
        // The packet is left out without failing its stream; the recorder's
        // failure is reported first.
        LOGE("Too many packets waiting to be recorded (%u packets, %u bytes)", static_cast<unsigned>(queue->size),
             static_cast<unsigned>(recorder->queued_bytes));
        recorder->overflowed = true;
        recorder->stopped = true;
        vl_cond_broadcast(&recorder->cond);
        vl_mutex_unlock(&recorder->mutex);
        return true;
    }
    // Takes a new reference to the caller's data, which the caller keeps.
    AVPacket* ref = av_packet_alloc();
    if (!ref || av_packet_ref(ref, packet)) {
        LOG_OOM();
        av_packet_free(&ref);
        vl_mutex_unlock(&recorder->mutex);
        return false;
    }
    // The muxer routes the packet by this index.
    ref->stream_index = stream->index;
    if (!vl_ring_queue_push(queue, ref)) {
        LOG_OOM();
        av_packet_free(&ref);
        vl_mutex_unlock(&recorder->mutex);
        return false;
    }
    recorder->queued_bytes += static_cast<size_t>(ref->size);
    vl_cond_broadcast(&recorder->cond);
    vl_mutex_unlock(&recorder->mutex);
    return true;
}

static bool recorder_video_push(vl_packet_sink* sink, const AVPacket* packet) {
    vl_recorder* recorder = VL_SINK_OWNER(sink, vl_recorder, video_packet_sink);
    return recorder_queue_packet(recorder, &recorder->video_queue, &recorder->video_stream, packet);
}

static bool recorder_audio_push(vl_packet_sink* sink, const AVPacket* packet) {
    vl_recorder* recorder = VL_SINK_OWNER(sink, vl_recorder, audio_packet_sink);
    return recorder_queue_packet(recorder, &recorder->audio_queue, &recorder->audio_stream, packet);
}

static void recorder_audio_disable(vl_packet_sink* sink) {
    vl_recorder* recorder = VL_SINK_OWNER(sink, vl_recorder, audio_packet_sink);
    LOGW("Audio stream recording disabled");
    vl_mutex_lock(&recorder->mutex);
    recorder->audio = false;
    // audio_init is set so the header stops waiting for an audio stream that will never open.
    recorder->audio_init = true;
    vl_cond_broadcast(&recorder->cond);
    vl_mutex_unlock(&recorder->mutex);
}

bool vl_recorder_init(vl_recorder* recorder, const char* filename, enum vl_record_format format, bool video,
                      bool audio, enum vl_orientation orientation, const vl_recorder_callbacks* cbs,
                      void* cbs_userdata) {
    // Only the audio sink can be disabled.
    static const vl_packet_sink_ops video_ops = {
        .open = recorder_video_open,
        .close = recorder_video_close,
        .push = recorder_video_push,
        .disable = nullptr,
    };
    static const vl_packet_sink_ops audio_ops = {
        .open = recorder_audio_open,
        .close = recorder_audio_close,
        .push = recorder_audio_push,
        .disable = recorder_audio_disable,
    };

    // The name is copied, so the caller's string need not outlive the recorder.
    recorder->filename = strdup(filename);
    if (!recorder->filename) {
        LOG_OOM();
        return false;
    }
    if (!vl_mutex_init(&recorder->mutex)) {
        free(recorder->filename);
        return false;
    }
    if (!vl_cond_init(&recorder->cond)) {
        vl_mutex_destroy(&recorder->mutex);
        free(recorder->filename);
        return false;
    }

    vl_ring_queue_init(&recorder->video_queue);
    vl_ring_queue_init(&recorder->audio_queue);
    recorder->queued_bytes = 0;
    recorder->overflowed = false;
    recorder->stopped = false;
    recorder->failed = false;
    recorder->video_init = false;
    recorder->audio_init = false;
    recorder->audio_expects_config_packet = false;
    // The index stays -1 until the sink opens; an unset last_pts lets the first write through
    // unchanged.
    recorder->video_stream = {-1, AV_NOPTS_VALUE};
    recorder->audio_stream = {-1, AV_NOPTS_VALUE};
    recorder->video = video;
    recorder->audio = audio;
    recorder->orientation = orientation;
    recorder->format = format;
    recorder->ctx = nullptr;
    recorder->ctx_ready = false;
    recorder->cbs = cbs;
    recorder->cbs_userdata = cbs_userdata;
    // A stream that is not recorded gets no sink ops.
    recorder->video_packet_sink.ops = video ? &video_ops : nullptr;
    recorder->audio_packet_sink.ops = audio ? &audio_ops : nullptr;
    return true;
}

bool vl_recorder_start(vl_recorder* recorder) {
    // The thread opens the output; sinks that open earlier wait in recorder_wait_output.
    if (!vl_thread_create(&recorder->thread, recorder_loop, "vistle-recorder", recorder)) {
        LOGE("Could not start recorder thread");
        return false;
    }
    return true;
}

// May be called from any thread and more than once; queued packets are still written.
void vl_recorder_stop(vl_recorder* recorder) {
    vl_mutex_lock(&recorder->mutex);
    recorder->stopped = true;
    vl_cond_broadcast(&recorder->cond);
    vl_mutex_unlock(&recorder->mutex);
}

void vl_recorder_join(vl_recorder* recorder) {
    vl_thread_join(&recorder->thread, nullptr);
}

// Only after the join, since the thread closes the output and frees the queues.
void vl_recorder_destroy(vl_recorder* recorder) {
    vl_cond_destroy(&recorder->cond);
    vl_mutex_destroy(&recorder->mutex);
    free(recorder->filename);
}
