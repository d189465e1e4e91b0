/*
 * Tests the demuxer over a socket pair. It reads a codec header, opens its packet sinks, and
 * passes on packets until the peer closes or an error occurs. DemuxerRun sends the bytes, closes
 * its end and joins the demuxer thread. It collects the packets in a recording sink and the end
 * status through the callback's userdata. The cases cover each end status and its log line, the
 * pts and key-frame bits of a packet header, and the merging of configuration into the next media
 * packet for H.264 and H.265.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demuxer.h"
#include "media_fixtures.h"

namespace {

// Written from the demuxer thread, so the fields are atomic.
struct EndedRecord {
    std::atomic<int> calls{0};
    std::atomic<int> status{-1};
};

void on_ended(vl_demuxer*, vl_demuxer_status status, void* userdata) {
    auto* record = static_cast<EndedRecord*>(userdata);
    record->status = status;
    ++record->calls;
}

const vl_demuxer_callbacks kCallbacks = {on_ended};

// Runs a demuxer over a socket pair whose peer writes `bytes` and closes.
struct DemuxerRun {
    RecordingPacketSink sink;
    EndedRecord ended;

    // The demuxer starts before any bytes are sent. Closing fds[1] afterwards gives end of stream,
    // and the join waits for the ended callback and the closing of the sinks.
    void run(const std::vector<uint8_t>& bytes, const char* name = "video") {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        vl_demuxer demuxer;
        vl_demuxer_init(&demuxer, name, fds[0], &kCallbacks, &ended);
        vl_packet_source_add_sink(&demuxer.packet_source, sink.sink());
        ASSERT_TRUE(vl_demuxer_start(&demuxer));
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a send after the demuxer has stopped reading fail with an error
            // instead of raising SIGPIPE.
            ssize_t w = send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) {
                break;  // the demuxer may stop reading early
            }
            sent += static_cast<size_t>(w);
        }
        close(fds[1]);
        vl_demuxer_join(&demuxer);
        close(fds[0]);
    }
};

std::vector<uint8_t> bytes_of(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        append(&out, part);
    }
    return out;
}

const std::vector<uint8_t> kPayload = {1, 2, 3, 4, 5};

TEST(Demuxer, EndStatuses) {
    std::vector<uint8_t> raw_packet = stream_packet(1000, kPayload);
    // A packet header is a 64-bit word then a 32-bit big-endian length, 12 bytes in all. So 14
    // bytes hold the header and 2 of the 5 payload bytes.
    std::vector<uint8_t> cut_packet(raw_packet.begin(), raw_packet.begin() + 14);
    std::vector<uint8_t> huge_packet = stream_packet(0, {});
    // These bytes set the length field, bytes 8 to 11, to 0x04000001 = 67108865, one byte over the
    // limit named in the log.
    huge_packet[8] = 0x04;  // 64 MiB + 1
    huge_packet[11] = 0x01;

    const struct {
        const char* why;
        std::vector<uint8_t> bytes;
        vl_demuxer_status status;
        // disabled, opened and packets are the sink's counts. The sink's close count is checked
        // against opened too, so each sink that was opened is closed once.
        int disabled;
        int opened;
        size_t packets;
        const char* log;
    } cases[] = {
        {"disabled by the device", stream_codec_header(0), VL_DEMUXER_STATUS_DISABLED, 1, 0, 0,
         "Demuxer 'audio': stream explicitly disabled by the device"},
        {"configuration error", stream_codec_header(1), VL_DEMUXER_STATUS_ERROR, 0, 0, 0,
         "Demuxer 'audio': stream configuration error on the device"},
        {"closed before the codec id", {0x00, 0x72}, VL_DEMUXER_STATUS_ERROR, 0, 0, 0,
         "Demuxer 'audio': stream disabled due to connection error"},
        {"unknown codec", stream_codec_header(0x12345678), VL_DEMUXER_STATUS_ERROR, 1, 0, 0,
         "Demuxer 'audio': stream disabled due to unsupported codec"},
        {"closed between packets", bytes_of({stream_codec_header(VL_CODEC_TAG_RAW), raw_packet, raw_packet}),
         VL_DEMUXER_STATUS_EOS, 0, 1, 2, "Demuxer 'audio': end of frames"},
        {"closed inside a packet", bytes_of({stream_codec_header(VL_CODEC_TAG_RAW), raw_packet, cut_packet}),
         VL_DEMUXER_STATUS_EOS, 0, 1, 1, "Demuxer 'audio': end of frames"},
        {"empty packet", bytes_of({stream_codec_header(VL_CODEC_TAG_RAW), stream_packet(5, {}), raw_packet}),
         VL_DEMUXER_STATUS_EOS, 0, 1, 2, "Demuxer 'audio': end of frames"},
        {"oversized packet", bytes_of({stream_codec_header(VL_CODEC_TAG_RAW), raw_packet, huge_packet}),
         VL_DEMUXER_STATUS_ERROR, 0, 1, 1, "exceeds the limit of 67108864 bytes"},
    };
    // Set once before the loop; each case's LogCapture then searches for its own line.
    vl_log_set_level(VL_LOG_LEVEL_DEBUG);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogCapture log;
        DemuxerRun run;
        run.run(c.bytes, "audio");
        EXPECT_EQ(run.ended.calls, 1);
        EXPECT_EQ(run.ended.status, c.status);
        EXPECT_EQ(run.sink.disabled, c.disabled);
        EXPECT_EQ(run.sink.opened, c.opened);
        EXPECT_EQ(run.sink.closed, c.opened);
        EXPECT_EQ(run.sink.packets.size(), c.packets);
        EXPECT_TRUE(log.contains(c.log)) << log.all();
    }
}

TEST(Demuxer, UnknownCodecNamesTheTag) {
    LogCapture log;
    DemuxerRun run;
    run.run(stream_codec_header(0x12345678));
    EXPECT_TRUE(log.contains("Unknown codec id 0x12345678"));
    EXPECT_TRUE(log.contains("Demuxer 'video': stream disabled due to unsupported codec"));
}

TEST(Demuxer, VideoHeaderCutShortEndsWithoutOpeningTheSinks) {
    DemuxerRun run;
    // After the H.264 codec header, the header's size fields are cut off after four bytes. The run
    // then ends in error before any sink is opened.
    run.run(bytes_of({stream_codec_header(VL_CODEC_TAG_H264), {0, 0, 1, 0}}));
    EXPECT_EQ(run.ended.calls, 1);
    EXPECT_EQ(run.ended.status, VL_DEMUXER_STATUS_ERROR);
    EXPECT_EQ(run.sink.opened, 0);
}

TEST(Demuxer, RefusedSinkOpenEndsWithError) {
    DemuxerRun run;
    run.sink.fail_open = true;
    run.run(bytes_of({stream_codec_header(VL_CODEC_TAG_RAW), stream_packet(1, kPayload)}));
    EXPECT_EQ(run.ended.status, VL_DEMUXER_STATUS_ERROR);
    // A sink whose open failed is not closed, and no packet is passed on.
    EXPECT_EQ(run.sink.closed, 0);
    EXPECT_TRUE(run.sink.packets.empty());
}

// A sink that fails because its stream ended (a recording stopped before any
// video came) must not be taken for the reason the run ended.
TEST(Demuxer, ReportsTheEndBeforeClosingTheSinks) {
    DemuxerRun run;
    int calls_at_close = -1;
    // Records the ended callback's count at the moment the sink closes. Expecting 1 shows the end
    // status was reported before any sink was closed.
    run.sink.on_close = [&] { calls_at_close = run.ended.calls; };
    run.run(bytes_of({stream_codec_header(VL_CODEC_TAG_RAW), stream_packet(1, kPayload)}), "audio");
    EXPECT_EQ(run.ended.status, VL_DEMUXER_STATUS_EOS);
    EXPECT_EQ(calls_at_close, 1);
}

TEST(Demuxer, HeaderBits) {
    const struct {
        uint64_t header;
        int64_t pts;
        bool key;
    } cases[] = {
        {UINT64_C(1) << 63, AV_NOPTS_VALUE, false},
        {(UINT64_C(1) << 62) | 100, 100, true},
        {100, 100, false},
        {(UINT64_C(1) << 63) | (UINT64_C(1) << 62) | 7, AV_NOPTS_VALUE, true},
        {UINT64_C(0x3FFFFFFFFFFFFFFF), INT64_C(0x3FFFFFFFFFFFFFFF), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::vector<uint8_t> bytes = stream_packet(c.header, kPayload);
        // The bytes are written before the call, so vl_demuxer_recv_packet reads them at once on
        // this thread, with no demuxer thread started.
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        vl_demuxer demuxer;
        vl_demuxer_init(&demuxer, "video", fds[0], &kCallbacks, nullptr);
        AVPacket* packet = av_packet_alloc();
        ASSERT_TRUE(vl_demuxer_recv_packet(&demuxer, packet));
        EXPECT_EQ(packet->pts, c.pts);
        EXPECT_EQ(packet->dts, c.pts);
        EXPECT_EQ((packet->flags & AV_PKT_FLAG_KEY) != 0, c.key);
        EXPECT_EQ(std::vector<uint8_t>(packet->data, packet->data + packet->size), kPayload);
        av_packet_free(&packet);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(Demuxer, MergesConfigurationForH264AndH265Only) {
    const std::vector<uint8_t> config_a = {0xA1, 0xA2};
    const std::vector<uint8_t> config_b = {0xB1, 0xB2, 0xB3};
    const std::vector<uint8_t> media_1 = {1, 1};
    const std::vector<uint8_t> media_2 = {2};
    // Bit 63 marks a configuration packet, as in HeaderBits. Here config_b follows config_a, so
    // config_b is the configuration in force for the next media packet.
    const uint64_t kConfig = UINT64_C(1) << 63;
    std::vector<uint8_t> packets = bytes_of({stream_packet(kConfig, config_a), stream_packet(kConfig, config_b),
                                             stream_packet(10, media_1), stream_packet(20, media_2)});

    const struct {
        uint32_t tag;
        bool merged;
    } cases[] = {{VL_CODEC_TAG_H264, true}, {VL_CODEC_TAG_H265, true}, {VL_CODEC_TAG_AV1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        DemuxerRun run;
        run.run(bytes_of({stream_video_header(c.tag, 64, 64), packets}));
        ASSERT_EQ(run.sink.opened, 1) << "decoder missing for this codec";
        ASSERT_EQ(run.sink.packets.size(), 4u);
        // The configuration packets themselves reach the sink unchanged.
        EXPECT_EQ(run.sink.packets[0].data, config_a);
        EXPECT_EQ(run.sink.packets[0].pts, AV_NOPTS_VALUE);
        EXPECT_EQ(run.sink.packets[1].data, config_b);
        // For H.264 and H.265 the latest configuration, config_b, is placed ahead of media_1. For
        // AV1, media_1 arrives as it was sent.
        std::vector<uint8_t> expected_1 = c.merged ? bytes_of({config_b, media_1}) : media_1;
        EXPECT_EQ(run.sink.packets[2].data, expected_1);
        EXPECT_EQ(run.sink.packets[2].pts, 10);
        // The configuration is used for one packet only.
        EXPECT_EQ(run.sink.packets[3].data, media_2);
    }
}

}  // namespace
