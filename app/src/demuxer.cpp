/*
 * Reads one media stream from a socket on its own thread and pushes it, as AVPackets, to the
 * packet sinks. The stream begins with a 4-byte codec tag, followed for video by 8 bytes of width
 * and height. The thread then builds and opens a codec context, opens the sinks with it, and reads
 * framed packets until the socket ends or a sink fails. H.264 and H.265 packets pass through a
 * packet merger first. The end status goes to the on_ended callback, after which the sinks are
 * closed and the context freed.
 */
#include "demuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "decoder.h"
#include "packet_merger.h"
#include "util/log.h"

// Reads big-endian: bytes 00 00 01 00 read as 256.
static uint32_t read_be32(const uint8_t* buf) {
    return (uint32_t(buf[0]) << 24) | (uint32_t(buf[1]) << 16) | (uint32_t(buf[2]) << 8) | buf[3];
}

static uint64_t read_be64(const uint8_t* buf) {
    return (uint64_t(read_be32(buf)) << 32) | read_be32(buf + 4);
}

enum AVCodecID vl_demuxer_to_avcodec_id(uint32_t codec_tag) {
    switch (codec_tag) {
        case VL_CODEC_TAG_H264: return AV_CODEC_ID_H264;
        case VL_CODEC_TAG_H265: return AV_CODEC_ID_HEVC;
        case VL_CODEC_TAG_AV1: return AV_CODEC_ID_AV1;
        case VL_CODEC_TAG_OPUS: return AV_CODEC_ID_OPUS;
        case VL_CODEC_TAG_AAC: return AV_CODEC_ID_AAC;
        case VL_CODEC_TAG_FLAC: return AV_CODEC_ID_FLAC;
        // Raw audio is taken as signed 16-bit little-endian PCM.
        case VL_CODEC_TAG_RAW: return AV_CODEC_ID_PCM_S16LE;
        default:
            LOGE("Unknown codec id 0x%08x", codec_tag);
            return AV_CODEC_ID_NONE;
    }
}

// READ_END is an end of stream, even after an allocation failure; READ_REFUSED marks a stream that
// broke the size limit.
enum read_result { READ_OK, READ_END, READ_REFUSED };

static read_result demuxer_read_packet(vl_demuxer* demuxer, AVPacket* packet) {
    uint8_t header[VL_MEDIA_PACKET_HEADER_SIZE];
    ssize_t r = vl_net_recv_all(demuxer->socket, header, sizeof(header));
    if (r < static_cast<ssize_t>(sizeof(header))) {
        return READ_END;
    }

    // The header carries the timestamp and flag bits in its first 8 bytes and the payload size in
    // the next 4.
    uint64_t pts_flags = read_be64(header);
    uint32_t size = read_be32(header + 8);
    // The size is checked before allocating, so an oversized value is never allocated.
    if (size > VL_MEDIA_PACKET_MAX_SIZE) {
        LOGE("Demuxer '%s': packet of %u bytes exceeds the limit of %u bytes", demuxer->name, size,
             VL_MEDIA_PACKET_MAX_SIZE);
        return READ_REFUSED;
    }
    if (av_new_packet(packet, static_cast<int>(size))) {
        LOG_OOM();
        return READ_END;
    }

    r = vl_net_recv_all(demuxer->socket, packet->data, size);
    // A short read means the peer closed in the middle of a packet, and the partial packet is
    // released.
    if (r < 0 || static_cast<uint32_t>(r) < size) {
        av_packet_unref(packet);
        return READ_END;
    }

    // Configuration packets get no timestamp, which is how the decoder recognises them.
    if (pts_flags & VL_MEDIA_FLAG_CONFIG) {
        packet->pts = AV_NOPTS_VALUE;
    } else {
        packet->pts = static_cast<int64_t>(pts_flags & VL_MEDIA_PTS_MASK);
    }
    if (pts_flags & VL_MEDIA_FLAG_KEY_FRAME) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    // Decoding order is taken to equal presentation order.
    packet->dts = packet->pts;
    return READ_OK;
}

bool vl_demuxer_recv_packet(vl_demuxer* demuxer, AVPacket* packet) {
    // Both an end and a refusal report false.
    return demuxer_read_packet(demuxer, packet) == READ_OK;
}

// Reads packets and pushes them until the stream ends; the status it ended with.
static vl_demuxer_status demuxer_pump(vl_demuxer* demuxer, bool merge) {
    vl_packet_merger merger;
    if (merge) {
        vl_packet_merger_init(&merger);
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        LOG_OOM();
        return VL_DEMUXER_STATUS_ERROR;
    }

    // The status stays ERROR unless a read decides otherwise, so a merger or sink failure leaves
    // the loop with ERROR.
    vl_demuxer_status status = VL_DEMUXER_STATUS_ERROR;
    for (;;) {
        read_result read = demuxer_read_packet(demuxer, packet);
        if (read != READ_OK) {
            status = read == READ_END ? VL_DEMUXER_STATUS_EOS : VL_DEMUXER_STATUS_ERROR;
            break;
        }
        if (merge && !vl_packet_merger_merge(&merger, packet)) {
            av_packet_unref(packet);
            break;
        }
        bool ok = vl_packet_source_sinks_push(&demuxer->packet_source, packet);
        // The packet is reused: each pass unrefs it after the sinks have seen it.
        av_packet_unref(packet);
        if (!ok) {
            break;
        }
    }

    LOGD("Demuxer '%s': end of frames", demuxer->name);
    if (merge) {
        vl_packet_merger_destroy(&merger);
    }
    av_packet_free(&packet);
    return status;
}

// Reads the stream header, opens the codec and the sinks and runs the stream.
// When the sinks were opened, `*open_context` is set and they stay open: the
// caller closes them once the stream's end is reported.
static vl_demuxer_status demuxer_run_stream(vl_demuxer* demuxer, AVCodecContext** open_context) {
    uint8_t buf[8];
    if (vl_net_recv_all(demuxer->socket, buf, 4) < 4) {
        LOGE("Demuxer '%s': stream disabled due to connection error", demuxer->name);
        return VL_DEMUXER_STATUS_ERROR;
    }
    uint32_t codec_tag = read_be32(buf);
    // A disabled stream tells the sinks so and ends with DISABLED. A device-side error ends the
    // run without disabling them.
    if (codec_tag == VL_STREAM_CODEC_ID_DISABLED) {
        LOGW("Demuxer '%s': stream explicitly disabled by the device", demuxer->name);
        vl_packet_source_sinks_disable(&demuxer->packet_source);
        return VL_DEMUXER_STATUS_DISABLED;
    }
    if (codec_tag == VL_STREAM_CODEC_ID_ERROR) {
        LOGE("Demuxer '%s': stream configuration error on the device", demuxer->name);
        return VL_DEMUXER_STATUS_ERROR;
    }

    enum AVCodecID codec_id = vl_demuxer_to_avcodec_id(codec_tag);
    if (codec_id == AV_CODEC_ID_NONE) {
        LOGE("Demuxer '%s': stream disabled due to unsupported codec", demuxer->name);
        vl_packet_source_sinks_disable(&demuxer->packet_source);
        return VL_DEMUXER_STATUS_ERROR;
    }
    const AVCodec* codec = avcodec_find_decoder(codec_id);
    if (!codec) {
        LOGE("Demuxer '%s': stream disabled due to missing decoder", demuxer->name);
        vl_packet_source_sinks_disable(&demuxer->packet_source);
        return VL_DEMUXER_STATUS_ERROR;
    }

    AVCodecContext* context = vl_codec_context_create(codec);
    if (!context) {
        LOG_OOM();
        return VL_DEMUXER_STATUS_ERROR;
    }
    // Low delay asks the codec to output frames as early as it can.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;

    // Audio parameters are fixed rather than sent: 48000 Hz stereo, and FLAC decodes to signed
    // 16-bit samples.
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
        context->sample_rate = 48000;
        // The default layout is released before the stereo layout replaces it.
        av_channel_layout_uninit(&context->ch_layout);
        context->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        if (codec_tag == VL_CODEC_TAG_FLAC) {
            context->sample_fmt = AV_SAMPLE_FMT_S16;
        }
    } else {
        // Video sends its size as two big-endian 32-bit values, width then height.
        if (vl_net_recv_all(demuxer->socket, buf, 8) < 8) {
            avcodec_free_context(&context);
            return VL_DEMUXER_STATUS_ERROR;
        }
        context->width = static_cast<int>(read_be32(buf));
        context->height = static_cast<int>(read_be32(buf + 4));
        context->pix_fmt = AV_PIX_FMT_YUV420P;
    }

    if (avcodec_open2(context, codec, nullptr) < 0) {
        LOGE("Demuxer '%s': could not open codec", demuxer->name);
        avcodec_free_context(&context);
        return VL_DEMUXER_STATUS_ERROR;
    }
    // The context is freed here only while no sink holds it. Once the sinks are open, the caller
    // frees it after closing them.
    if (!vl_packet_source_sinks_open(&demuxer->packet_source, context)) {
        avcodec_free_context(&context);
        return VL_DEMUXER_STATUS_ERROR;
    }

    // H.264 and H.265 send their configuration apart; AV1 carries it in-band.
    bool merge = codec_tag == VL_CODEC_TAG_H264 || codec_tag == VL_CODEC_TAG_H265;
    *open_context = context;
    // open_context has already been set, so run_demuxer closes the sinks whatever status the pump
    // returns.
    return demuxer_pump(demuxer, merge);
}

static int run_demuxer(void* data) {
    vl_demuxer* demuxer = static_cast<vl_demuxer*>(data);
    AVCodecContext* context = nullptr;
    vl_demuxer_status status = demuxer_run_stream(demuxer, &context);
    // The end is reported before the sinks learn of it: a sink that fails
    // because its stream ended (a recording stopped before any video came)
    // must not be taken for the reason the run ended.
    demuxer->cbs->on_ended(demuxer, status, demuxer->cbs_userdata);
    // Sinks are closed only if they were opened; a stream that failed earlier only reports its
    // status.
    if (context) {
        vl_packet_source_sinks_close(&demuxer->packet_source);
        avcodec_free_context(&context);
    }
    return 0;
}

void vl_demuxer_init(vl_demuxer* demuxer, const char* name, vl_socket socket,
                     const vl_demuxer_callbacks* cbs, void* cbs_userdata) {
    // Nothing runs until start; the name, socket and callbacks are only stored.
    vl_packet_source_init(&demuxer->packet_source);
    demuxer->name = name;
    demuxer->socket = socket;
    demuxer->cbs = cbs;
    demuxer->cbs_userdata = cbs_userdata;
}

bool vl_demuxer_start(vl_demuxer* demuxer) {
    LOGD("Demuxer '%s': starting thread", demuxer->name);
    if (!vl_thread_create(&demuxer->thread, run_demuxer, "vistle-demuxer", demuxer)) {
        LOGE("Demuxer '%s': could not start thread", demuxer->name);
        return false;
    }
    return true;
}

void vl_demuxer_join(vl_demuxer* demuxer) {
    // This returns after run_demuxer has reported the end and closed the sinks.
    vl_thread_join(&demuxer->thread, nullptr);
}
