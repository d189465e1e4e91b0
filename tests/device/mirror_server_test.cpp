// The simulated mirroring server end to end, against a host stand-in with its
// own packet coding: start through the shell, reverse and forward sockets,
// real H.264 and audio that decode with libavcodec, control messages, faults.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "devsim/device_simulator.h"
#include "devsim/media_encoder.h"
#include "devsim/mirror_server.h"
#include "devsim/test_pattern.h"
#include "mirror_host.h"
#include "raw_client.h"

namespace {

using namespace devsim_test;
using namespace std::chrono_literals;
using devsim::DeviceOptions;
using devsim::DeviceSimulator;
namespace log_kind = devsim::log_kind;

// Upper bound for the log waits and for the poll on the listening socket.
constexpr auto kWait = 10s;
constexpr char kJar[] = "/data/local/tmp/vistle-server.jar";

// Builds a shell v2 raw service, so the shell's output comes back wrapped in shell-protocol
// packets, which ShellStreamData and ShellExitCode unpack.
std::string ServerShell(const std::string& arguments) {
    return "shell,v2,raw:CLASSPATH=/data/local/tmp/vistle-server.jar app_process / "
           "com.quillomark.vistle.Server 2.4 " +
           arguments;
}

// One decoded YUV 4:2:0 picture, with its planes copied out of the decoder's frame, row padding
// included.
struct DecodedFrame {
    int width = 0;
    int height = 0;
    int64_t pts = 0;
    std::string planes[3];
    int strides[3] = {};

    // The chroma planes have half the width and half the height, so pixel (x, y) reads luma at row
    // y and chroma at row y / 2, column x / 2. The strides skip each row's padding.
    devsim::YuvColor At(int x, int y) const {
        return {static_cast<uint8_t>(planes[0][y * strides[0] + x]),
                static_cast<uint8_t>(planes[1][(y / 2) * strides[1] + x / 2]),
                static_cast<uint8_t>(planes[2][(y / 2) * strides[2] + x / 2])};
    }
};

// Decodes the packets as the client does: the config packet's bytes go in
// front of the next packet; nothing else tells the decoder the parameter sets.
std::vector<DecodedFrame> DecodeH264(const std::vector<MediaPacketRecord>& packets) {
    std::vector<DecodedFrame> frames;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Low delay lets the decoder return each frame as soon as its packet is in, which the single
    // send and single receive per packet below rely on.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::string pending_config;
    for (const MediaPacketRecord& record : packets) {
        // A config packet is held back rather than sent, and its bytes are prefixed to the next
        // frame's.
        if (record.config) {
            pending_config = record.payload;
            continue;
        }
        std::string bytes = pending_config + record.payload;
        pending_config.clear();
        // av_new_packet allocates the payload with the decoder's padding, and memcpy fills it.
        av_new_packet(packet, static_cast<int>(bytes.size()));
        memcpy(packet->data, bytes.data(), bytes.size());
        packet->pts = static_cast<int64_t>(record.pts);
        EXPECT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        // No B-frames: every packet gives its frame at once.
        EXPECT_EQ(avcodec_receive_frame(context, frame), 0);
        DecodedFrame out;
        out.width = frame->width;
        out.height = frame->height;
        out.pts = frame->pts;
        EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
        for (int plane = 0; plane < 3; ++plane) {
            // The chroma planes have height / 2 rows; the heights used here, 96 and 200, are even.
            int rows = plane == 0 ? frame->height : frame->height / 2;
            out.strides[plane] = frame->linesize[plane];
            out.planes[plane].assign(reinterpret_cast<const char*>(frame->data[plane]),
                                     static_cast<size_t>(rows) * frame->linesize[plane]);
        }
        frames.push_back(std::move(out));
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return frames;
}

// Each component may differ from the reference colour by up to 8, room for the lossy coding.
void ExpectColor(const DecodedFrame& frame, devsim::PatternPoint point, devsim::YuvColor want,
                 const char* what) {
    devsim::YuvColor got = frame.At(point.x, point.y);
    EXPECT_NEAR(got.y, want.y, 8) << what << " at " << point.x << "," << point.y;
    EXPECT_NEAR(got.u, want.u, 8) << what;
    EXPECT_NEAR(got.v, want.v, 8) << what;
}

// For every frame, checks the four bars at their centres, and the moving square at the centre of
// the position the pattern gives for that frame's index.
void ExpectPattern(const std::vector<DecodedFrame>& frames) {
    for (size_t index = 0; index < frames.size(); ++index) {
        SCOPED_TRACE("frame " + std::to_string(index));
        const DecodedFrame& frame = frames[index];
        for (int bar = 0; bar < 4; ++bar) {
            ExpectColor(frame, devsim::PatternBarCentre(bar, frame.width, frame.height),
                        devsim::kPatternBars[bar], "bar");
        }
        int side = devsim::PatternMoverSide(frame.width, frame.height);
        devsim::PatternPoint mover = devsim::PatternMoverOrigin(
                static_cast<uint32_t>(index), frame.width, frame.height);
        ExpectColor(frame, {mover.x + side / 2, mover.y + side / 2}, devsim::kPatternMover,
                    "moving square");
    }
    // The square moved: where it stood in the first frame is black in the last.
    ASSERT_GE(frames.size(), 5u);
    // The last check looks just inside the left edge of the square's first position, at mid
    // height.
    const DecodedFrame& last = frames.back();
    int side = devsim::PatternMoverSide(last.width, last.height);
    devsim::PatternPoint first = devsim::PatternMoverOrigin(0, last.width, last.height);
    // With 8 frames, the side must be under 7 × 8 = 56 pixels for the check below to run.
    ASSERT_LT(side, static_cast<int>(frames.size() - 1) * 8) << "square too big to leave";
    ExpectColor(last, {first.x + 1, first.y + side / 2}, devsim::kPatternBackground,
                "where the square was");
}

TEST(MirrorEncoder, H264KeepsParameterSetsInTheConfigAndDecodesToThePattern) {
    devsim::H264Encoder encoder;
    std::string error;
    // Opens a 64x96 encoder at 30 frames per second.
    ASSERT_TRUE(encoder.Open(64, 96, 30, 0, &error)) << error;
    const std::string& config = encoder.config();
    ASSERT_GE(config.size(), 8u);
    EXPECT_EQ(config.substr(0, 5), std::string("\0\0\0\1\x67", 5));  // Annex B, SPS first

    // The config goes first as a record flagged config, with key_frame false and pts 0, in the
    // order the server sends it.
    std::vector<MediaPacketRecord> records = {{true, false, 0, config}};
    for (uint32_t index = 0; index < 8; ++index) {
        std::vector<devsim::EncodedPacket> packets;
        ASSERT_TRUE(encoder.EncodeFrame(index, &packets, &error)) << error;
        ASSERT_EQ(packets.size(), 1u) << "frame " << index << " held back";
        // pts is in microseconds: frame 1 falls at 1000000 / 30 ≈ 33333 and frame 7 at about
        // 233333, each within 1 of the exact value.
        EXPECT_NEAR(static_cast<double>(packets[0].pts_us), index * 1000000.0 / 30, 1.0);
        // Only frame 0 is a key frame.
        EXPECT_EQ(packets[0].key_frame, index == 0);
        // No SPS (NAL type 7) inside frames: it travels only in the config.
        EXPECT_EQ(packets[0].data.find(std::string("\0\0\1\x67", 4)), std::string::npos);
        // The search above uses the 3-byte start code, which also occurs inside a 4-byte one, so
        // an SPS after either form would be found.
        records.push_back({false, packets[0].key_frame, packets[0].pts_us, packets[0].data});
    }
    // All eight frames decoding shows that the config alone carried the parameter sets.
    std::vector<DecodedFrame> frames = DecodeH264(records);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].width, 64);
    EXPECT_EQ(frames[0].height, 96);
    ExpectPattern(frames);

    // Without the config in front, the first frame cannot be decoded.
    records.erase(records.begin());
    // A fresh decoder gets the first frame, the key frame, alone and with no config in front;
    // receive_frame must then not return 0.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    av_new_packet(packet, static_cast<int>(records[0].payload.size()));
    memcpy(packet->data, records[0].payload.data(), records[0].payload.size());
    // The send result is not checked: whether the decoder accepts the packet or not, no frame may
    // come out.
    avcodec_send_packet(context, packet);
    EXPECT_NE(avcodec_receive_frame(context, frame), 0);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

// Each test starts its own device with mirroring on, connects the raw client, and drives every
// stream through host_.
class MirrorServerTest : public ::testing::Test {
  protected:
    // options is taken by value, so the mirror flag can be set without touching the caller's copy.
    void Start(DeviceOptions options) {
        options.mirror.enabled = true;
        device_ = std::make_unique<DeviceSimulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        ASSERT_TRUE(client_.ConnectAndHandshake(device_->port()));
    }
    // Writes the bytes at the path named by the server command line, by default the bytes of
    // StandInServerFile(); a test can pass other contents.
    void PushServer(const std::string& bytes = devsim::StandInServerFile()) {
        ASSERT_EQ(device_->files().WriteFile(kJar, 0644, 1, bytes), 0);
    }
    // Sets up the reverse tunnel for scid like the host's "reverse" command.
    void ReverseTunnel(const std::string& scid) {
        // The device answers the reverse request with "OKAY" as data and then closes the stream,
        // which the next two lines wait for and check.
        uint32_t id = host_.Open("reverse:forward:localabstract:vistle_" + scid + ";tcp:27183");
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(host_.PumpUntil([&] { return host_.closed(id); }));
        ASSERT_EQ(host_.data(id), "OKAY");
    }
    uint32_t StartServer(const std::string& arguments) {
        // Uses EXPECT, because ASSERT cannot be used in a function that returns a value; a failed
        // open returns 0.
        uint32_t id = host_.Open(ServerShell(arguments));
        EXPECT_NE(id, 0u);
        return id;
    }
    int WaitForExit(uint32_t shell) {
        // Waits until the shell stream carries exactly one exit byte. PumpUntil fails if the
        // connection ends first.
        EXPECT_TRUE(host_.PumpUntil([&] { return ShellExitCode(host_.data(shell)) >= 0; }));
        return ShellExitCode(host_.data(shell));
    }
    // Parsed packets of a media stream so far (after the name when first).
    std::vector<MediaPacketRecord> Packets(uint32_t id, size_t skip) {
        // skip drops the stream's header bytes, and min keeps substr from throwing while fewer
        // bytes than the header have arrived. Parsing a copy leaves host_.data intact, so each
        // call sees every packet again.
        std::string bytes = host_.data(id).substr(std::min(skip, host_.data(id).size()));
        return TakeMediaPackets(&bytes);
    }

    std::unique_ptr<DeviceSimulator> device_;
    RawClient client_;
    // host_ holds client_ by reference and is declared after it, so declaration order is what
    // makes client_ exist first.
    StreamHost host_{client_};
};

TEST_F(MirrorServerTest, ReverseSocketsCarryNameVideoAudioAndControl) {
    DeviceOptions options;
    // Six frames, so the video stream brings the config and six frame packets, the 7 that are
    // waited for below.
    options.mirror.frame_count = 6;
    options.mirror.device_name = "Pixel Sim";
    Start(options);
    ReverseTunnel("00001234");
    PushServer();
    uint32_t shell = StartServer("scid=00001234 log_level=info audio_codec=raw max_size=200");

    // All three sockets target tcp:27183, the host end of the reverse tunnel, and arrive in the
    // order video, audio, control.
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.device_opened().size() == 3; }));
    EXPECT_EQ(host_.open_requests(),
              (std::vector<std::string>{"tcp:27183", "tcp:27183", "tcp:27183"}));
    uint32_t video = host_.device_opened()[0];
    uint32_t audio = host_.device_opened()[1];
    uint32_t control = host_.device_opened()[2];
    // The video stream starts with a 64-byte device name, then codec, width and height as 4 bytes
    // each.
    constexpr size_t kVideoHead = 64 + 12;
    ASSERT_TRUE(host_.PumpUntil([&] {
        return Packets(video, kVideoHead).size() == 7 && Packets(audio, 4).size() >= 3;
    }));

    std::string head = host_.data(video).substr(0, kVideoHead);
    // The name is padded with NULs to 64 bytes.
    EXPECT_EQ(head.substr(0, 64), std::string("Pixel Sim") + std::string(55, '\0'));
    std::string rest = head.substr(64);
    uint32_t codec = 0, width = 0, height = 0;
    ASSERT_TRUE(TakeU32(&rest, &codec) && TakeU32(&rest, &width) && TakeU32(&rest, &height));
    EXPECT_EQ(codec, 0x68323634u);
    // 360x800 fitted into 200, sides multiples of 8.
    EXPECT_EQ(width, 88u);
    // 800 is scaled to 200, so the width becomes 360 × 200 / 800 = 90, rounded down to a multiple
    // of 8, which is 88.
    EXPECT_EQ(height, 200u);
    std::vector<MediaPacketRecord> packets = Packets(video, kVideoHead);
    EXPECT_TRUE(packets[0].config);
    // packets[0] is the config, so packets[1] is frame 0, the key frame, and packets[2] is frame 1
    // at 33333 µs.
    EXPECT_TRUE(packets[1].key_frame);
    EXPECT_FALSE(packets[2].key_frame);
    EXPECT_EQ(packets[2].pts, 33333u);
    std::vector<DecodedFrame> frames = DecodeH264(packets);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].width, 88);
    ExpectPattern(frames);

    std::string audio_bytes = host_.data(audio);
    uint32_t audio_codec = 0;
    ASSERT_TRUE(TakeU32(&audio_bytes, &audio_codec));
    EXPECT_EQ(audio_codec, 0x00726177u);
    std::vector<MediaPacketRecord> sound = TakeMediaPackets(&audio_bytes);
    // Each raw packet holds 960 stereo frames of two 16-bit samples, 3840 bytes. pts rises by
    // 20000 µs per packet, so 960 samples cover 20 ms.
    for (size_t k = 0; k < sound.size(); ++k) {
        ASSERT_EQ(sound[k].payload.size(), 960u * 4);
        EXPECT_EQ(sound[k].pts, k * 20000);
        for (size_t i = 0; i < 960; ++i) {
            // The left sample is the first two bytes of each frame, read little-endian. It must
            // match the sine at its running index k × 960 + i.
            int16_t left = static_cast<int16_t>(static_cast<uint8_t>(sound[k].payload[4 * i]) |
                                                (static_cast<uint8_t>(sound[k].payload[4 * i + 1]) << 8));
            ASSERT_EQ(left, devsim::SineEncoder::SampleAt(k * 960 + i)) << k << "/" << i;
        }
    }

    // SET_CLIPBOARD with sequence 7 is acknowledged; GET_CLIPBOARD answers the text.
    std::string set_clipboard("\x09\0\0\0\0\0\0\0\x07\x01\0\0\0\x02hi", 16);
    // One WRTE carries type 9 with sequence 7, paste 1 and the 2-byte text "hi" (16 bytes), then
    // type 8 with copy key 0, then the one-byte type 11. The log below names them set-clipboard,
    // get-clipboard and rotate-device.
    ASSERT_TRUE(host_.Write(control, set_clipboard + std::string("\x08\x00\x0b", 3)));
    // The answer is an ack, type 1 with the 8-byte sequence 7 (9 bytes), followed by a clipboard
    // message, type 0 with 4-byte length 2 and "hi" (7 bytes): 16 bytes together.
    std::string expected_answer = std::string("\x01\0\0\0\0\0\0\0\x07", 9) +
                                  std::string("\x00\0\0\0\x02hi", 7);
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.data(control).size() >= 16; }));
    EXPECT_EQ(host_.data(control), expected_answer);
    // The device writes these logs on its own side, so the test waits for the last entry of each
    // kind before comparing the full lists.
    ASSERT_TRUE(device_->log().WaitForEntry(log_kind::kControl, "rotate-device", kWait));
    ASSERT_TRUE(device_->log().WaitForEntry(log_kind::kDeviceMessage, "clipboard \"hi\"", kWait));
    EXPECT_EQ(device_->log().Texts(log_kind::kControl),
              (std::vector<std::string>{"set-clipboard sequence=7 paste=true text=\"hi\"",
                                        "get-clipboard copy_key=none", "rotate-device"}));
    EXPECT_EQ(device_->log().Texts(log_kind::kDeviceMessage),
              (std::vector<std::string>{"ack 7", "clipboard \"hi\""}));

    // A device message the test sends.
    bool sent = false;
    // SendClipboard runs on another thread while this one pumps, since only Pump answers the
    // device's WRTE with OKAY.
    std::thread sender([&] { sent = device_->mirror().SendClipboard("from device"); });
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.data(control).size() >= 32; }));
    sender.join();
    EXPECT_TRUE(sent);
    // The new message follows the first 16 bytes: type 0, length 11 and "from device", 16 more
    // bytes, hence the wait for 32.
    EXPECT_EQ(host_.data(control).substr(16), std::string("\x00\0\0\0\x0b", 5) + "from device");

    // The host closing one socket ends the server, which closes the others.
    ASSERT_TRUE(host_.Close(video));
    EXPECT_EQ(WaitForExit(shell), 0);
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.closed(audio) && host_.closed(control); }));
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "host closed video"));
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "ended 0"));
    // The first mirror log entry is "start " followed by the arguments exactly as given.
    EXPECT_EQ(device_->log().Texts(log_kind::kMirror)[0],
              "start scid=00001234 log_level=info audio_codec=raw max_size=200");
    ASSERT_EQ(device_->mirror().Commands().size(), 1u);
    EXPECT_EQ(device_->mirror().Commands()[0].max_size, 200u);
    // running() counts servers still going, which is none once the shell has exited.
    EXPECT_EQ(device_->mirror().running(), 0u);
}

TEST_F(MirrorServerTest, ForwardSocketsGetTheDummyByteOnTheFirstOnly) {
    DeviceOptions options;
    options.mirror.device_name = std::string(70, 'N');  // cut to 64 bytes
    Start(options);
    PushServer();
    // Refused while no server listens.
    EXPECT_EQ(host_.Open("localabstract:vistle_00000abc"), 0u);
    // With audio on and control off, the server accepts two forward sockets: video first, audio
    // second.
    uint32_t shell = StartServer("scid=00000abc log_level=info tunnel_forward=true audio_codec=raw "
                                 "control=false");
    // Polls every millisecond, for at most kWait, until the server listens; an open before that
    // would be refused.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!device_->mirror().IsListening("localabstract:vistle_00000abc") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    uint32_t first = host_.Open("localabstract:vistle_00000abc");
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(host_.PumpUntil([&] { return !host_.data(first).empty(); }));
    // Only the first socket starts with a single 0 byte.
    EXPECT_EQ(host_.data(first), std::string(1, '\0'));
    // A different scid names no listening socket, so it is refused.
    EXPECT_EQ(host_.Open("localabstract:vistle_00000bad"), 0u);
    uint32_t second = host_.Open("localabstract:vistle_00000abc");
    ASSERT_NE(second, 0u);
    // Both sockets taken: no one listens any more.
    EXPECT_EQ(host_.Open("localabstract:vistle_00000abc"), 0u);

    ASSERT_TRUE(host_.PumpUntil([&] {
        return host_.data(first).size() >= 1 + 64 + 12 && host_.data(second).size() >= 4;
    }));
    // The 64 name bytes follow the 0 byte.
    EXPECT_EQ(host_.data(first).substr(1, 64), std::string(64, 'N'));
    std::string audio_bytes = host_.data(second);
    uint32_t codec = 0;
    ASSERT_TRUE(TakeU32(&audio_bytes, &codec));
    EXPECT_EQ(codec, 0x00726177u);  // no dummy byte, no name on the second socket

    // Closing the audio socket ends the server, which then closes the video socket as well.
    ASSERT_TRUE(host_.Close(second));
    EXPECT_EQ(WaitForExit(shell), 0);
    EXPECT_TRUE(host_.PumpUntil([&] { return host_.closed(first); }));
}

TEST_F(MirrorServerTest, OpusAudioAloneCarriesTheNameThenConfigAndDecodes) {
    Start({});
    ReverseTunnel("00000001");
    PushServer();
    // Video and control are off, so only one socket opens, and it carries the device name ahead of
    // the audio codec.
    uint32_t shell = StartServer("scid=00000001 log_level=info video=false control=false");
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.device_opened().size() == 1; }));
    uint32_t audio = host_.device_opened()[0];
    // Skips 64 name bytes and 4 codec bytes; 12 packets means the config and at least 11 audio
    // packets.
    ASSERT_TRUE(host_.PumpUntil([&] { return Packets(audio, 64 + 4).size() >= 12; }));
    // "Devsim" is the name used when the options set none.
    EXPECT_EQ(host_.data(audio).substr(0, 64), std::string("Devsim") + std::string(58, '\0'));
    std::string rest = host_.data(audio).substr(64);
    uint32_t codec = 0;
    ASSERT_TRUE(TakeU32(&rest, &codec));
    EXPECT_EQ(codec, 0x6f707573u);
    std::vector<MediaPacketRecord> packets = TakeMediaPackets(&rest);
    ASSERT_TRUE(packets[0].config);
    // The config payload starts with the Opus identification header.
    EXPECT_EQ(packets[0].payload.substr(0, 8), "OpusHead");

    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_OPUS);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    // The decoder is set to 48 kHz stereo before it is opened.
    context->sample_rate = 48000;
    av_channel_layout_default(&context->ch_layout, 2);
    ASSERT_EQ(avcodec_open2(context, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    double energy = 0;
    int crossings = 0;
    float previous = 0;
    int samples = 0;
    // Index 0 is the config and is never sent to the decoder.
    for (size_t i = 1; i < packets.size(); ++i) {
        av_new_packet(packet, static_cast<int>(packets[i].payload.size()));
        memcpy(packet->data, packets[i].payload.data(), packets[i].payload.size());
        ASSERT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
            const float* left = reinterpret_cast<const float*>(frame->data[0]);
            for (int n = 0; n < frame->nb_samples; ++n, ++samples) {
                // The first three audio packets are decoded but not measured. samples still counts
                // them, which is why 3 × 960 is subtracted below.
                if (i < 4) continue;  // past the encoder's start-up
                energy += left[n] * left[n];
                // A crossing is a change of sign between successive samples.
                if ((previous < 0) != (left[n] < 0)) ++crossings;
                previous = left[n];
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    // counted assumes each skipped packet decoded to 960 samples; 4800 samples is 100 ms at 48
    // kHz.
    int counted = samples - 3 * 960;
    ASSERT_GT(counted, 4800);
    double rms = sqrt(energy / counted);
    // An amplitude of 8192 out of 32768 is 0.25 as a float, and a sine's RMS is its amplitude / √2
    // ≈ 0.177, checked to within 0.05.
    EXPECT_NEAR(rms, 8192.0 / 32768 / sqrt(2.0), 0.05);
    // A 1 kHz tone crosses zero twice per millisecond (48 samples).
    EXPECT_NEAR(crossings, counted / 24.0, counted / 24.0 * 0.1);

    // Closing the only socket ends the server with status 0.
    ASSERT_TRUE(host_.Close(audio));
    EXPECT_EQ(WaitForExit(shell), 0);
}

TEST_F(MirrorServerTest, StartsOnlyFromThePushedServerFile) {
    const struct {
        const char* name;
        bool push;
        std::string bytes;
        const char* error;
    } cases[] = {
            {"nothing pushed", false, "", "Could not find or load main class"},
            {"other bytes", true, "PK\x03\x04 not ours", "is not the mirroring server"},
    };
    // One device and one tunnel serve both cases in turn: first with no file, then with the file
    // overwritten by other bytes.
    Start({});
    ReverseTunnel("00000002");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.push) PushServer(c.bytes);
        uint32_t shell = StartServer("scid=00000002 log_level=info");
        // Each attempt exits with status 1 and puts its reason on standard error, stream 2 of the
        // shell protocol.
        EXPECT_EQ(WaitForExit(shell), 1);
        EXPECT_NE(ShellStreamData(host_.data(shell), 2).find(c.error), std::string::npos)
                << ShellStreamData(host_.data(shell), 2);
    }
    // Neither attempt opened a socket or recorded a command, yet each left one mirror log entry,
    // two in all.
    EXPECT_TRUE(host_.device_opened().empty());
    EXPECT_TRUE(device_->mirror().Commands().empty());
    EXPECT_EQ(device_->log().Texts(log_kind::kMirror).size(), 2u);
}

TEST_F(MirrorServerTest, ListsWithoutOpeningSockets) {
    Start({});
    PushServer();
    // The listing options make the server print its lists and exit 0, with no tunnel set up and no
    // socket opened.
    uint32_t shell = StartServer("scid=00000003 log_level=info list_encoders=true list_displays=true");
    EXPECT_EQ(WaitForExit(shell), 0);
    std::string out = host_.data(shell);
    // find runs over the raw shell data, so each text must lie unbroken between packet headers.
    EXPECT_NE(out.find("--video-codec=h264 --video-encoder=devsim.h264"), std::string::npos);
    // The listed display has the simulator's 360x800 size, the same size the first video test
    // scales down.
    EXPECT_NE(out.find("--display-id=0    (360x800)"), std::string::npos);
    EXPECT_TRUE(host_.device_opened().empty());
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "listing"));
}

TEST_F(MirrorServerTest, ExitEarlyFaultEndsWithStatusOneBeforeAnySocket) {
    DeviceOptions options;
    // exit_early makes the server end with status 1 before it opens any socket, and log the fault.
    options.mirror.exit_early = true;
    Start(options);
    ReverseTunnel("00000004");
    PushServer();
    uint32_t shell = StartServer("scid=00000004 log_level=info");
    EXPECT_EQ(WaitForExit(shell), 1);
    EXPECT_TRUE(host_.device_opened().empty());
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "fault: exit at start-up"));
}

TEST_F(MirrorServerTest, WithoutATunnelToTheHostTheServerEndsWithStatusOne) {
    Start({});
    PushServer();
    // There is no ReverseTunnel here, so the server cannot reach the host; the failure shows on
    // standard error and as "ended 1" in the log.
    uint32_t shell = StartServer("scid=0000000a log_level=info");
    EXPECT_EQ(WaitForExit(shell), 1);
    EXPECT_NE(ShellStreamData(host_.data(shell), 2).find("could not connect to the host"),
              std::string::npos);
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "ended 1"));
}

TEST_F(MirrorServerTest, RefusedReverseServiceAndNeverAcceptedForwardSocket) {
    DeviceOptions options;
    // Listing "reverse:" makes the reverse request below fail, while never_accept_forward keeps
    // the server from taking any forward socket.
    options.refused_services = {"reverse:"};
    options.mirror.never_accept_forward = true;
    Start(options);
    // The refused open returns 0, and the log records the whole service name.
    EXPECT_EQ(host_.Open("reverse:forward:localabstract:vistle_00000005;tcp:27183"), 0u);
    EXPECT_TRUE(device_->log().Contains(log_kind::kRefused,
                                        "reverse:forward:localabstract:vistle_00000005;tcp:27183"));
    PushServer();
    uint32_t shell = StartServer("scid=00000005 log_level=info tunnel_forward=true");
    // Waiting for the fault entry makes sure the server is up before the opens below.
    ASSERT_TRUE(device_->log().WaitForEntry(log_kind::kMirror,
                                            "fault: never accepting the forward socket", kWait));
    // Each attempt is refused while the server keeps running.
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(host_.Open("localabstract:vistle_00000005"), 0u);
    }
    EXPECT_EQ(device_->mirror().running(), 1u);
    // StopAll ends the waiting server, and its shell then exits with status 0.
    device_->mirror().StopAll();
    EXPECT_EQ(WaitForExit(shell), 0);
}

TEST_F(MirrorServerTest, StreamAnswersDisabledAndError) {
    DeviceOptions options;
    options.mirror.video_answer = devsim::StreamAnswer::kDisabled;
    options.mirror.audio_answer = devsim::StreamAnswer::kError;
    Start(options);
    ReverseTunnel("00000006");
    PushServer();
    uint32_t shell = StartServer("scid=00000006 log_level=info control=false");
    // Control is off, so only two sockets open.
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.device_opened().size() == 2; }));
    uint32_t video = host_.device_opened()[0];
    uint32_t audio = host_.device_opened()[1];
    ASSERT_TRUE(host_.PumpUntil(
            [&] { return host_.data(video).size() >= 68 && host_.data(audio).size() >= 4; }));
    // The disabled video stream still sends its 64-byte name, then four zero bytes where the codec
    // would go.
    EXPECT_EQ(host_.data(video).substr(64), std::string(4, '\0'));
    // The audio stream in error sends only the 4-byte value 1, with no name in front.
    EXPECT_EQ(host_.data(audio), std::string("\0\0\0\x01", 4));
    ASSERT_TRUE(host_.Close(audio));
    EXPECT_EQ(WaitForExit(shell), 0);
}

TEST_F(MirrorServerTest, VideoClosesAfterTheConfiguredFrames) {
    DeviceOptions options;
    // After 3 frames the video socket closes by itself, at 60 frames per second, while control
    // stays open.
    options.mirror.close_video_after_frames = 3;
    options.mirror.fps = 60;
    Start(options);
    ReverseTunnel("00000007");
    PushServer();
    uint32_t shell = StartServer("scid=00000007 log_level=info audio=false");
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.device_opened().size() == 2; }));
    uint32_t video = host_.device_opened()[0];
    uint32_t control = host_.device_opened()[1];
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.closed(video); }));
    // Counted after the 76-byte header: the config and three frames.
    EXPECT_EQ(Packets(video, 64 + 12).size(), 4u);  // config and three frames
    EXPECT_FALSE(host_.closed(control));
    // A lone byte 5 is the expand-notification-panel message, which shows the control path still
    // works after video closed.
    EXPECT_TRUE(host_.Write(control, std::string(1, '\x05')));
    ASSERT_TRUE(device_->log().WaitForEntry(log_kind::kControl, "expand-notification-panel", kWait));
    ASSERT_TRUE(host_.Close(control));
    EXPECT_EQ(WaitForExit(shell), 0);
}

TEST_F(MirrorServerTest, IgnoredShutdownKeepsTheCommandRunningForTheLingerTime) {
    DeviceOptions options;
    options.mirror.ignore_shutdown = true;
    // The server ignores the shutdown and waits 300 ms before it ends.
    options.mirror.linger_after_shutdown_ms = 300;
    Start(options);
    ReverseTunnel("00000008");
    PushServer();
    uint32_t shell = StartServer("scid=00000008 log_level=info audio=false control=false");
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.device_opened().size() == 1; }));
    uint32_t video = host_.device_opened()[0];
    // Waits for the config and at least one frame, so the server is streaming when the host
    // closes.
    ASSERT_TRUE(host_.PumpUntil([&] { return Packets(video, 64 + 12).size() >= 2; }));
    auto closed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_.Close(video));
    EXPECT_EQ(WaitForExit(shell), 0);
    // At least 290 ms, 10 ms short of the linger time, to allow for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 290ms);
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "fault: ignoring the shutdown"));
}

TEST_F(MirrorServerTest, DeviceStopEndsARunningServer) {
    DeviceOptions options;
    options.mirror.ignore_shutdown = true;  // would linger for ever
    Start(options);
    ReverseTunnel("00000009");
    PushServer();
    StartServer("scid=00000009 log_level=info");
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.device_opened().size() == 3; }));
    // Closing the video socket triggers the shutdown the server ignores, confirmed by the log
    // entry awaited next.
    ASSERT_TRUE(host_.Close(host_.device_opened()[0]));
    ASSERT_TRUE(device_->log().WaitForEntry(log_kind::kMirror, "fault: ignoring the shutdown",
                                            kWait));
    // Stopping the device ends the lingering server, so running() is 0 as soon as Stop returns.
    device_->Stop();
    EXPECT_EQ(device_->mirror().running(), 0u);
    EXPECT_TRUE(device_->log().Contains(log_kind::kMirror, "ended 0"));
}

}  // namespace
