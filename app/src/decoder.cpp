/*
 * Decodes the demuxer's packets with libavcodec and passes each decoded frame to the downstream
 * frame sinks. As a packet sink, open allocates one reused frame and opens the sinks with the
 * demuxer's codec context. Push sends a packet and drains every frame it produced, and close shuts
 * the sinks and frees the frame. The helpers create codec contexts, with a VideoToolbox device
 * attached when hardware decoding is on, and send packets so that an unknown hardware error is not
 * fatal.
 */
#include "decoder.h"

#include <stdio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "client_hooks.h"
#include "util/log.h"

static vl_decoder* decoder_from_sink(vl_packet_sink* sink) {
    return VL_SINK_OWNER(sink, vl_decoder, packet_sink);
}

AVCodecContext* vl_codec_context_create(const AVCodec* codec) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        return nullptr;
    }
    // Audio contexts, and video contexts when hardware decoding is off, stay plain software
    // contexts.
    if (context->codec_type != AVMEDIA_TYPE_VIDEO || !ios_hardware_decoding_enabled()) {
        printf("hardware decoding is disabled\n");
        return context;
    }
    AVBufferRef* device = nullptr;
    // A failed device creation is not an error: the plain context is returned and decoding runs in
    // software.
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0) < 0) {
        printf("[WARN] Init hardware decoder FAILED, fallback to foftware decoder.");
        fflush(stdout);
        return context;
    }
    // The context takes its own reference and the local one is dropped, so the device lives as
    // long as the context. If that reference could not be taken, the context is freed and null is
    // returned.
    context->hw_device_ctx = av_buffer_ref(device);
    av_buffer_unref(&device);
    if (!context->hw_device_ctx) {
        LOG_OOM();
        avcodec_free_context(&context);
    }
    return context;
}

bool vl_frame_is_hardware(const AVFrame* frame) {
    return frame->format == AV_PIX_FMT_VIDEOTOOLBOX;
}

int vl_decoder_send_packet(AVCodecContext* codec_context, const AVPacket* packet) {
    int ret = avcodec_send_packet(codec_context, packet);
    // With hardware decoding on, AVERROR_UNKNOWN becomes 0 and the packet is treated as sent.
    if (ret == AVERROR_UNKNOWN && ios_hardware_decoding_enabled()) {
        ret = 0;
    }
    return ret;
}

static bool decoder_open(vl_packet_sink* sink, AVCodecContext* codec_context) {
    vl_decoder* decoder = decoder_from_sink(sink);
    decoder->frame = av_frame_alloc();
    if (!decoder->frame) {
        LOG_OOM();
        return false;
    }
    // The frame is freed again when the sinks cannot open, so a failed open leaves nothing
    // allocated.
    if (!vl_frame_source_sinks_open(&decoder->frame_source, codec_context)) {
        av_frame_free(&decoder->frame);
        return false;
    }
    // The context is borrowed: the demuxer frees it after closing the sinks.
    decoder->codec_context = codec_context;
    return true;
}

static void decoder_close(vl_packet_sink* sink) {
    vl_decoder* decoder = decoder_from_sink(sink);
    vl_frame_source_sinks_close(&decoder->frame_source);
    av_frame_free(&decoder->frame);
}

// Pushes every frame the codec has ready; false when decoding or a sink failed.
static bool decoder_drain(vl_decoder* decoder) {
    for (;;) {
        int ret = avcodec_receive_frame(decoder->codec_context, decoder->frame);
        // Both codes mean the codec has nothing more to give for now, not that it failed.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret) {
            LOGE("Decoder '%s', could not receive video frame: %d", decoder->name, ret);
            return false;
        }
        bool ok = vl_frame_source_sinks_push(&decoder->frame_source, decoder->frame);
        // The reused frame is emptied after each push, so a sink that keeps a frame must take its
        // own reference.
        av_frame_unref(decoder->frame);
        if (!ok) {
            return false;
        }
    }
}

static bool decoder_push(vl_packet_sink* sink, const AVPacket* packet) {
    vl_decoder* decoder = decoder_from_sink(sink);
    if (packet->pts == AV_NOPTS_VALUE) {
        // Configuration: the merger has put it in front of the next packet.
        return true;
    }

    int ret = vl_decoder_send_packet(decoder->codec_context, packet);
    // EAGAIN means the codec's output must be read before it accepts more input, so it is not
    // treated as a failure here.
    bool resend = ret == AVERROR(EAGAIN);
    if (ret < 0 && !resend) {
        LOGE("Decoder '%s': could not send video packet: %d", decoder->name, ret);
        return false;
    }
    if (!decoder_drain(decoder)) {
        return false;
    }
    if (!resend) {
        return true;
    }

    // The codec had no room for the packet; now that its frames are out,
    // send the packet again so that it is not lost.
    ret = vl_decoder_send_packet(decoder->codec_context, packet);
    if (ret < 0) {
        LOGE("Decoder '%s': could not send video packet: %d", decoder->name, ret);
        return false;
    }
    return decoder_drain(decoder);
}

void vl_decoder_init(vl_decoder* decoder, const char* name) {
    static const vl_packet_sink_ops ops = {
        .open = decoder_open,
        .close = decoder_close,
        .push = decoder_push,
        .disable = nullptr,
    };
    decoder->name = name;
    // The codec context and the frame stay null until open.
    decoder->codec_context = nullptr;
    decoder->frame = nullptr;
    vl_frame_source_init(&decoder->frame_source);
    decoder->packet_sink.ops = &ops;
}
