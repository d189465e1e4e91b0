/*
 * Tests the video decoder on H.264 built from a list of solid colours, checking each decoded
 * frame's size, format and centre colour. One test runs the whole path, a socket pair feeding the
 * demuxer, which feeds the decoder, which feeds a recording frame sink. The others open a decoder
 * directly, as a demuxer would, to check the resend after EAGAIN, that the configuration packet is
 * kept from the codec, that frame sink failures are passed on, and how the codec context picks
 * hardware or software decoding.
 */
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "client_hooks.h"
#include "decoder.h"
#include "demuxer.h"
#include "media_fixtures.h"

namespace {

// One YUV triple per encoded frame, in order. expect_colours compares each with the frame's centre
// sample through near().
const std::vector<YuvColour> kColours = {
    {41, 240, 110}, {81, 90, 240}, {145, 54, 34}, {210, 16, 146}, {170, 166, 16}, {106, 202, 222},
};

// These are atomic because the demuxer's own thread writes them through on_ended. They are shared
// by every test that passes kCallbacks with null userdata.
std::atomic<int> ended_calls{0};
std::atomic<int> ended_status{-1};

void on_ended(vl_demuxer*, vl_demuxer_status status, void*) {
    ended_status = status;
    ++ended_calls;
}

const vl_demuxer_callbacks kCallbacks = {on_ended};

void expect_colours(const std::vector<RecordingFrameSink::Seen>& frames, int width, int height) {
    ASSERT_EQ(frames.size(), kColours.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].width, width);
        EXPECT_EQ(frames[i].height, height);
        EXPECT_EQ(frames[i].format, AV_PIX_FMT_YUV420P);
        EXPECT_TRUE(near(frames[i].centre.y, kColours[i].y)) << int(frames[i].centre.y);
        EXPECT_TRUE(near(frames[i].centre.u, kColours[i].u)) << int(frames[i].centre.u);
        EXPECT_TRUE(near(frames[i].centre.v, kColours[i].v)) << int(frames[i].centre.v);
    }
}

// The device's stream through demuxer, merger and decoder: the configuration
// travels only in its own packet, so frames decode only when it is merged.
TEST(Decoder, DecodesTheDeviceStreamThroughTheDemuxer) {
    // The encoder gives one packet more than there are colours. Index 0 is the configuration,
    // which the later tests use as extradata or push on its own.
    std::vector<EncodedPacket> encoded = encode_h264(96, 64, kColours);
    ASSERT_EQ(encoded.size(), kColours.size() + 1);

    std::vector<uint8_t> bytes = stream_video_header(VL_CODEC_TAG_H264, 96, 64);
    for (const EncodedPacket& packet : encoded) {
        append(&bytes, stream_packet(packet));
    }

    // The demuxer reads fds[0]; the test writes the whole stream into fds[1].
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    RecordingFrameSink frames;
    vl_decoder decoder;
    vl_decoder_init(&decoder, "video");
    vl_frame_source_add_sink(&decoder.frame_source, frames.sink());
    vl_demuxer demuxer;
    vl_demuxer_init(&demuxer, "video", fds[0], &kCallbacks, nullptr);
    vl_packet_source_add_sink(&demuxer.packet_source, &decoder.packet_sink);
    ASSERT_TRUE(vl_demuxer_start(&demuxer));
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Frames are awaited before fds[1] is closed. Closing it gives the demuxer end of stream,
    // which the callback must report as EOS.
    ASSERT_TRUE(frames.wait_frames(kColours.size()));
    close(fds[1]);
    vl_demuxer_join(&demuxer);
    close(fds[0]);

    EXPECT_EQ(ended_calls, 1);
    EXPECT_EQ(ended_status, VL_DEMUXER_STATUS_EOS);
    EXPECT_EQ(frames.opened, 1);
    EXPECT_EQ(frames.closed, 1);
    std::vector<RecordingFrameSink::Seen> seen = frames.frames();
    expect_colours(seen, 96, 64);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Index i + 1 is used because encoded[0] is the configuration and yields no frame.
        EXPECT_EQ(seen[i].pts, encoded[i + 1].pts);
    }
}

// Copies the bytes into a new packet, whose padding av_new_packet provides, and sets dts equal to
// pts. The caller owns the result; OpenedDecoder::push frees it.
AVPacket* make_packet(const EncodedPacket& encoded) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(encoded.data.size()));
    memcpy(packet->data, encoded.data.data(), encoded.data.size());
    packet->pts = packet->dts = encoded.pts;
    return packet;
}

// A decoder opened as its demuxer would, on an H.264 context, feeding a
// recording frame sink.
struct OpenedDecoder {
    RecordingFrameSink frames;
    vl_decoder decoder;
    AVCodecContext* context;

    explicit OpenedDecoder(const std::vector<uint8_t>& extradata = {}) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = avcodec_alloc_context3(codec);
        if (!extradata.empty()) {
            // libavcodec expects extradata to be followed by AV_INPUT_BUFFER_PADDING_SIZE zeroed
            // bytes. avcodec_free_context later releases this buffer.
            context->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            memcpy(context->extradata, extradata.data(), extradata.size());
            context->extradata_size = static_cast<int>(extradata.size());
        }
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Low delay and a single thread keep the codec from holding frames back, so each packet's
        // frame can come out before the next push.
        context->thread_count = 1;
        EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
        vl_decoder_init(&decoder, "video");
        vl_frame_source_add_sink(&decoder.frame_source, frames.sink());
        EXPECT_TRUE(decoder.packet_sink.ops->open(&decoder.packet_sink, context));
    }

    // Takes ownership of the packet and frees it whether or not the push succeeds.
    bool push(AVPacket* packet) {
        bool ok = decoder.packet_sink.ops->push(&decoder.packet_sink, packet);
        av_packet_free(&packet);
        return ok;
    }

    ~OpenedDecoder() {
        // The sink is closed before the context it was opened with is freed.
        decoder.packet_sink.ops->close(&decoder.packet_sink);
        avcodec_free_context(&context);
    }
};

// A codec that cannot take a packet yet (frames not collected) must still
// get it once its frames are out: the packet is sent again, not dropped.
TEST(Decoder, PacketRefusedWithEagainIsSentAgainAfterDraining) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours);
    ASSERT_EQ(encoded.size(), kColours.size() + 1);

    OpenedDecoder d(encoded[0].data);

    // Fill the codec behind the decoder's back until it refuses a packet.
    size_t next = 1;
    int refused = 0;
    while (next < encoded.size()) {
        AVPacket* packet = make_packet(encoded[next]);
        int ret = avcodec_send_packet(d.context, packet);
        av_packet_free(&packet);
        if (ret == AVERROR(EAGAIN)) {
            refused = 1;
            break;
        }
        ASSERT_EQ(ret, 0);
        ++next;
    }
    ASSERT_TRUE(refused) << "the codec took every packet";

    // Each push must first drain the frames already in the codec and then resend the packet.
    // expect_colours then needs all six frames, including those sent around the decoder.
    for (; next < encoded.size(); ++next) {
        EXPECT_TRUE(d.push(make_packet(encoded[next])));
    }
    expect_colours(d.frames.frames(), 64, 64);
}

TEST(Decoder, ConfigurationPacketIsNotSentToTheCodec) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0]});
    OpenedDecoder d;
    // No extradata here, so the parameter sets exist only in this packet.
    EXPECT_TRUE(d.push(make_packet({encoded[0].data, AV_NOPTS_VALUE, false})));
    // Had the codec seen the SPS/PPS, this frame would decode.
    av_log_set_level(AV_LOG_QUIET);
    d.push(make_packet(encoded[1]));
    EXPECT_TRUE(d.frames.frames().empty());
}

TEST(Decoder, FailingFrameSinkFailsThePush) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0]});
    ASSERT_EQ(encoded.size(), 2u);
    OpenedDecoder d(encoded[0].data);
    d.frames.fail_push = true;
    EXPECT_FALSE(d.push(make_packet(encoded[1])));
    // The sink recorded the frame before failing, so the frame is counted even though the push
    // failed.
    EXPECT_EQ(d.frames.frames().size(), 1u);
}

// Asked for the hardware device where there is none: the decoder falls back
// to software, and its frames say so by their format.
TEST(Decoder, HardwareRequestFallsBackToSoftwareFrames) {
    set_hardware_decoding_enabled(true);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // The fallback message goes to stdout, so it is captured there.
    testing::internal::CaptureStdout();
    AVCodecContext* context = vl_codec_context_create(codec);
    std::string out = testing::internal::GetCapturedStdout();
    // Switched off again before any ASSERT can leave the test early with the flag still set.
    set_hardware_decoding_enabled(false);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(out, "[WARN] Init hardware decoder FAILED, fallback to foftware decoder.");
    EXPECT_EQ(context->hw_device_ctx, nullptr);
    avcodec_free_context(&context);

    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    // vl_frame_is_hardware decides by pixel format alone.
    EXPECT_FALSE(vl_frame_is_hardware(frame));
    frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
    EXPECT_TRUE(vl_frame_is_hardware(frame));
    av_frame_free(&frame);
}

TEST(Decoder, SoftwareDecodingByDefaultAndForAudio) {
    const struct {
        AVCodecID id;
        bool hardware_requested;
    } cases[] = {{AV_CODEC_ID_H264, false}, {AV_CODEC_ID_OPUS, true}};
    for (const auto& c : cases) {
        set_hardware_decoding_enabled(c.hardware_requested);
        testing::internal::CaptureStdout();
        AVCodecContext* context = vl_codec_context_create(avcodec_find_decoder(c.id));
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(out, "hardware decoding is disabled\n");
        avcodec_free_context(&context);
    }
    set_hardware_decoding_enabled(false);
}

}  // namespace
