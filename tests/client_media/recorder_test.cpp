#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "media_fixtures.h"
#include "recorder.h"

namespace {

const std::vector<YuvColour> kColours = {
    {41, 240, 110}, {81, 90, 240}, {145, 54, 34}, {210, 16, 146}, {170, 166, 16},
};
const int64_t kStart = 1000000;  // the device's first pts: recordings start at 0
const int64_t kInterval = 16667;

struct Ended {
    std::mutex mutex;
    std::condition_variable cond;
    int calls = 0;
    bool success = false;
    // When set, pushed to from the callback; the push's result.
    vl_packet_sink* probe_sink = nullptr;
    const AVPacket* probe_packet = nullptr;
    bool probe_pushed = false;
};

void on_ended(vl_recorder*, bool success, void* userdata) {
    auto* ended = static_cast<Ended*>(userdata);
    if (ended->probe_sink) {
        ended->probe_pushed = ended->probe_sink->ops->push(ended->probe_sink, ended->probe_packet);
    }
    std::lock_guard<std::mutex> lock(ended->mutex);
    ++ended->calls;
    ended->success = success;
    ended->cond.notify_all();
}

const vl_recorder_callbacks kCallbacks = {on_ended};

AVPacket* make_packet(const std::vector<uint8_t>& data, int64_t pts, bool key = false) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(data.size()));
    memcpy(packet->data, data.data(), data.size());
    packet->pts = packet->dts = pts;
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    return packet;
}

// One recording driven through the recorder's sinks as the demuxers would.
class Recording {
  public:
    Recording(const char* extension, vl_record_format format, bool video, bool audio,
              vl_orientation orientation = VL_ORIENTATION_0) {
        char dir[] = "/tmp/vistle-recorder-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/out." + extension;
        EXPECT_TRUE(vl_recorder_init(&recorder_, path_.c_str(), format, video, audio, orientation, &kCallbacks,
                                     &ended_));
        EXPECT_TRUE(vl_recorder_start(&recorder_));
    }

    ~Recording() {
        avcodec_free_context(&video_context_);
        avcodec_free_context(&audio_context_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    bool open_video(int width, int height) {
        video_context_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        video_context_->width = width;
        video_context_->height = height;
        video_context_->pix_fmt = AV_PIX_FMT_YUV420P;
        return video()->ops->open(video(), video_context_);
    }

    bool open_audio(AVCodecID id) {
        audio_context_ = avcodec_alloc_context3(avcodec_find_decoder(id));
        audio_context_->sample_rate = 48000;
        av_channel_layout_uninit(&audio_context_->ch_layout);
        audio_context_->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        audio_context_->sample_fmt = AV_SAMPLE_FMT_S16;
        return audio()->ops->open(audio(), audio_context_);
    }

    bool push(vl_packet_sink* sink, AVPacket* packet) {
        bool ok = sink->ops->push(sink, packet);
        av_packet_free(&packet);
        return ok;
    }

    // Pushes the encoded stream, its pts shifted to start at `start`; the
    // number of packets accepted.
    size_t push_video(const std::vector<EncodedPacket>& encoded, int64_t start = kStart) {
        size_t accepted = 0;
        for (const EncodedPacket& e : encoded) {
            int64_t pts = e.pts < 0 ? AV_NOPTS_VALUE : e.pts + start;
            accepted += push(video(), make_packet(e.data, pts, e.key));
        }
        return accepted;
    }

    size_t queued_video() {
        vl_mutex_lock(&recorder_.mutex);
        size_t size = recorder_.video_queue.size;
        vl_mutex_unlock(&recorder_.mutex);
        return size;
    }

    // Stops (as the demuxers' close does) and waits for the muxing thread.
    bool finish() {
        if (recorder_.video_packet_sink.ops) {
            video()->ops->close(video());
        }
        if (recorder_.audio_packet_sink.ops) {
            audio()->ops->close(audio());
        }
        vl_recorder_join(&recorder_);
        vl_recorder_destroy(&recorder_);
        std::lock_guard<std::mutex> lock(ended_.mutex);
        EXPECT_EQ(ended_.calls, 1);
        return ended_.success;
    }

    // Waits (bounded) for the recording to end by itself; its success.
    bool wait_ended(std::chrono::seconds timeout, bool* success) {
        std::unique_lock<std::mutex> lock(ended_.mutex);
        if (!ended_.cond.wait_for(lock, timeout, [&] { return ended_.calls > 0; })) {
            return false;
        }
        *success = ended_.success;
        return true;
    }

    vl_packet_sink* video() { return &recorder_.video_packet_sink; }
    vl_packet_sink* audio() { return &recorder_.audio_packet_sink; }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
    vl_recorder recorder_;
    Ended ended_;
    AVCodecContext* video_context_ = nullptr;
    AVCodecContext* audio_context_ = nullptr;
};

struct StreamRead {
    AVMediaType type;
    AVRational time_base;
    std::vector<int64_t> pts;
    std::vector<int64_t> durations;
    std::vector<uint8_t> extradata;
    std::vector<YuvColour> colours;  // decoded video frames, centre colour
    int width = 0;
    int height = 0;
    double rotation = 0;
    bool has_display_matrix = false;
};

struct FileRead {
    std::string muxer;
    int64_t duration = 0;  // µs
    std::string comment;
    std::vector<StreamRead> streams;
};

FileRead read_file(const std::string& path) {
    FileRead file;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return file;
    }
    avformat_find_stream_info(ctx, nullptr);
    file.muxer = ctx->iformat->name;
    file.duration = ctx->duration;
    if (AVDictionaryEntry* e = av_dict_get(ctx->metadata, "comment", nullptr, 0)) {
        file.comment = e->value;
    }
    std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        StreamRead s;
        s.type = st->codecpar->codec_type;
        s.time_base = st->time_base;
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        s.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
        if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            s.has_display_matrix = true;
            s.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        }
        file.streams.push_back(s);
        if (s.type == AVMEDIA_TYPE_VIDEO) {
            const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
            decoders[i] = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoders[i], st->codecpar);
            avcodec_open2(decoders[i], codec, nullptr);
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](unsigned index) {
        while (avcodec_receive_frame(decoders[index], frame) == 0) {
            int x = frame->width / 2;
            int y = frame->height / 2;
            file.streams[index].colours.push_back({frame->data[0][y * frame->linesize[0] + x],
                                                   frame->data[1][(y / 2) * frame->linesize[1] + x / 2],
                                                   frame->data[2][(y / 2) * frame->linesize[2] + x / 2]});
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, packet) == 0) {
        StreamRead& s = file.streams[packet->stream_index];
        s.pts.push_back(packet->pts);
        s.durations.push_back(packet->duration);
        if (decoders[packet->stream_index]) {
            avcodec_send_packet(decoders[packet->stream_index], packet);
            drain(packet->stream_index);
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (decoders[i]) {
            avcodec_send_packet(decoders[i], nullptr);
            drain(i);
            avcodec_free_context(&decoders[i]);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return file;
}

int64_t to_us(int64_t value, AVRational time_base) {
    return av_rescale_q(value, time_base, AVRational{1, 1000000});
}

TEST(Recorder, VideoInMatroskaAndMp4) {
    std::vector<EncodedPacket> encoded = encode_h264(96, 64, kColours, kInterval);
    ASSERT_EQ(encoded.size(), kColours.size() + 1);

    const struct {
        const char* extension;
        vl_record_format format;
        const char* muxer_name;
        const char* demuxer;
    } cases[] = {
        {"mkv", VL_RECORD_FORMAT_MKV, "matroska", "matroska,webm"},
        {"mp4", VL_RECORD_FORMAT_MP4, "mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        LogCapture log;
        Recording rec(c.extension, c.format, true, false);
        ASSERT_TRUE(rec.open_video(96, 64));
        EXPECT_EQ(rec.push_video(encoded), encoded.size());
        ASSERT_TRUE(rec.finish());
        EXPECT_TRUE(log.contains(std::string("Recording started to ") + c.muxer_name + " file: " + rec.path()));
        EXPECT_TRUE(log.contains(std::string("Recording complete to ") + c.muxer_name + " file: " + rec.path()));

        FileRead file = read_file(rec.path());
        EXPECT_EQ(file.muxer, c.demuxer);
        EXPECT_EQ(file.comment, "Recorded by vistle 2.4");
        ASSERT_EQ(file.streams.size(), 1u);
        const StreamRead& video = file.streams[0];
        EXPECT_EQ(video.width, 96);
        EXPECT_EQ(video.height, 64);
        // The muxer keeps the configuration in its own layout; the SPS is in it.
        std::vector<uint8_t> sps(encoded[0].data.begin() + 4, encoded[0].data.begin() + 12);
        EXPECT_NE(std::search(video.extradata.begin(), video.extradata.end(), sps.begin(), sps.end()),
                  video.extradata.end());
        ASSERT_EQ(video.pts.size(), kColours.size());
        EXPECT_EQ(video.pts.front(), 0);
        EXPECT_NEAR(to_us(video.pts.back(), video.time_base), (kColours.size() - 1) * kInterval, 1000);
        // The last packet lasts 100 ms: the file ends 100 ms after it starts.
        EXPECT_NEAR(file.duration, to_us(video.pts.back(), video.time_base) + 100000, 1000);
        EXPECT_NEAR(to_us(video.durations.front(), video.time_base), kInterval, 1000);
        ASSERT_EQ(video.colours.size(), kColours.size());
        for (size_t i = 0; i < kColours.size(); ++i) {
            EXPECT_TRUE(near(video.colours[i].y, kColours[i].y)) << i;
            EXPECT_TRUE(near(video.colours[i].v, kColours[i].v)) << i;
        }
    }
}

TEST(Recorder, FirstVideoPacketMustBeAConfiguration) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours);
    encoded.erase(encoded.begin());
    LogCapture log;
    Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, false);
    ASSERT_TRUE(rec.open_video(64, 64));
    rec.push_video(encoded);  // refused from the failure on
    EXPECT_FALSE(rec.finish());
    EXPECT_TRUE(log.contains("The first video packet is not a config packet"));
    EXPECT_TRUE(log.contains("Recording failed to " + rec.path()));
}

TEST(Recorder, NonIncreasingPtsIsWrittenAsLastPlusOne) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0], kColours[1], kColours[2]});
    ASSERT_EQ(encoded.size(), 4u);
    encoded[2].pts = encoded[1].pts;  // the device repeats a timestamp
    vl_log_set_level(VL_LOG_LEVEL_DEBUG);
    LogCapture log;
    Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, false);
    ASSERT_TRUE(rec.open_video(64, 64));
    EXPECT_EQ(rec.push_video(encoded), encoded.size());
    ASSERT_TRUE(rec.finish());
    vl_log_set_level(VL_LOG_LEVEL_INFO);
    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 1u);
    ASSERT_EQ(file.streams[0].pts.size(), 3u);
    EXPECT_EQ(file.streams[0].pts[0], 0);
    EXPECT_EQ(file.streams[0].pts[1], 1);
    EXPECT_TRUE(log.contains("Fixing PTS non monotonically increasing in stream 0 (0 >= 0)")) << log.all();
}

TEST(Recorder, OrientationBecomesADisplayMatrix) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0]});
    LogCapture log;
    Recording rec("mp4", VL_RECORD_FORMAT_MP4, true, false, VL_ORIENTATION_90);
    ASSERT_TRUE(rec.open_video(64, 64));
    EXPECT_EQ(rec.push_video(encoded), encoded.size());
    ASSERT_TRUE(rec.finish());
    EXPECT_TRUE(log.contains("Record orientation set to 90"));
    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_TRUE(file.streams[0].has_display_matrix);
    EXPECT_EQ(file.streams[0].rotation, -90.0);  // FFmpeg reads a clockwise turn as negative
}

std::vector<uint8_t> pcm_packet() {
    return std::vector<uint8_t>(1920, 0);  // 10 ms of stereo S16 at 48 kHz
}

// Raw audio carries no configuration: the header goes out as soon as video
// is ready, so video packets flow before any audio arrives.
TEST(Recorder, RawAudioDoesNotHoldTheHeaderAndOriginIsTheEarlierStream) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours, kInterval);
    Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, true);
    ASSERT_TRUE(rec.open_video(64, 64));
    ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_PCM_S16LE));
    rec.push_video({encoded[0], encoded[1]});
    // The configuration goes into the header and frame 1 waits for the
    // first audio packet to fix the origin: the queue empties.
    for (int i = 0; i < 10000 && rec.queued_video() > 0; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(rec.queued_video(), 0u);

    // Audio starts 100 ms before video.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(rec.push(rec.audio(), make_packet(pcm_packet(), kStart - 100000 + i * 10000)));
    }
    rec.push_video(std::vector<EncodedPacket>(encoded.begin() + 2, encoded.end()));
    ASSERT_TRUE(rec.finish());

    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 2u);
    const StreamRead& video = file.streams[0];
    const StreamRead& audio = file.streams[1];
    EXPECT_EQ(audio.type, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(video.pts.size(), kColours.size());
    ASSERT_EQ(audio.pts.size(), 20u);
    EXPECT_EQ(to_us(audio.pts.front(), audio.time_base), 0);
    EXPECT_EQ(to_us(video.pts.front(), video.time_base), 100000);
}

TEST(Recorder, OpusHeaderWaitsForTheAudioConfiguration) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours, kInterval);
    const std::vector<uint8_t> opus_head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1,
                                            0x80, 0xBB, 0, 0, 0, 0, 0};
    Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, true);
    ASSERT_TRUE(rec.open_video(64, 64));
    ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_OPUS));
    rec.push_video(encoded);
    // The audio configuration comes late; had the header not waited for it,
    // the file's audio stream would have no extradata.
    EXPECT_TRUE(rec.push(rec.audio(), make_packet(opus_head, AV_NOPTS_VALUE)));
    EXPECT_TRUE(rec.push(rec.audio(), make_packet({0xFC, 0xFF, 0xFE}, kStart)));
    ASSERT_TRUE(rec.finish());

    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 2u);
    EXPECT_EQ(file.streams[1].extradata, opus_head);
    EXPECT_EQ(file.streams[0].pts.size(), kColours.size());
}

// The audio configuration never comes: the video waiting for the header is
// bounded, by count for small packets and by size for large ones, and past
// the bound the recording fails on its own, its stream not failed first.
TEST(Recorder, PacketsWaitingForTheOtherStreamAreBounded) {
    const struct {
        const char* name;
        size_t packet_size;
        int packets;
    } cases[] = {
        {"many small packets", 100, VL_RECORDER_QUEUE_MAX_PACKETS + 100},
        {"few large packets", 1 << 20, int(VL_RECORDER_QUEUE_MAX_BYTES >> 20) + 10},
    };
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0]});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, true);
        ASSERT_TRUE(rec.open_video(64, 64));
        ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_OPUS));
        ASSERT_TRUE(rec.push(rec.video(), make_packet(encoded[0].data, AV_NOPTS_VALUE)));
        size_t most_queued = 0;
        bool ended = false;
        bool success = true;
        const std::vector<uint8_t> payload(c.packet_size, 0x42);
        for (int i = 0; i < c.packets && !ended; ++i) {
            bool pushed = rec.push(rec.video(), make_packet(payload, kStart + i * kInterval));
            most_queued = std::max(most_queued, rec.queued_video());
            ended = rec.wait_ended(std::chrono::seconds(0), &success);
            // A refused push fails its stream: only once the recorder's own
            // failure is reported.
            EXPECT_TRUE(pushed || ended) << i;
        }
        // Once past the bound the recording ends at once; without a bound it
        // would go on until stopped.
        EXPECT_TRUE(ended || rec.wait_ended(std::chrono::seconds(10), &success)) << "the recording goes on";
        EXPECT_FALSE(success);
        EXPECT_LE(most_queued, size_t(VL_RECORDER_QUEUE_MAX_PACKETS));
        EXPECT_FALSE(rec.finish());
        EXPECT_TRUE(log.contains("Too many packets waiting to be recorded")) << log.all();
        EXPECT_TRUE(log.contains("Recording failed to " + rec.path())) << log.all();
    }
}

// After the header, video piles up while the first audio packet (which
// fixes the time origin) never comes. Cut at the bound, the recording fails,
// yet the file holds every video packet taken and is finished: an MP4
// without its trailer has no index and cannot be read at all.
TEST(Recorder, ARecordingCutAtTheQueueBoundIsAPlayableFile) {
    const struct {
        const char* extension;
        vl_record_format format;
    } cases[] = {
        {"mp4", VL_RECORD_FORMAT_MP4},
        {"mkv", VL_RECORD_FORMAT_MKV},
    };
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0]});
    ASSERT_EQ(encoded.size(), 2u);
    const std::vector<uint8_t> aac_config = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        LogCapture log;
        Recording rec(c.extension, c.format, true, true);
        ASSERT_TRUE(rec.open_video(64, 64));
        ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_AAC));
        ASSERT_TRUE(rec.push(rec.audio(), make_packet(aac_config, AV_NOPTS_VALUE)));
        ASSERT_TRUE(rec.push(rec.video(), make_packet(encoded[0].data, AV_NOPTS_VALUE)));
        ASSERT_TRUE(rec.push(rec.video(), make_packet(encoded[1].data, kStart, true)));
        // The header is out and the first frame waits, held, for the audio.
        for (int i = 0; i < 10000 && rec.queued_video() > 0; ++i) {
            usleep(1000);
        }
        ASSERT_EQ(rec.queued_video(), 0u);

        // Every frame is the same key frame: each decodes on its own.
        bool ended = false;
        bool success = true;
        int pushed = 1;
        for (; pushed < VL_RECORDER_QUEUE_MAX_PACKETS + 50 && !ended; ++pushed) {
            rec.push(rec.video(), make_packet(encoded[1].data, kStart + pushed * kInterval, true));
            ended = rec.wait_ended(std::chrono::seconds(0), &success);
        }
        ASSERT_TRUE(ended || rec.wait_ended(std::chrono::seconds(10), &success)) << "the recording goes on";
        EXPECT_FALSE(success);
        EXPECT_FALSE(rec.finish());
        EXPECT_TRUE(log.contains("Too many packets waiting to be recorded")) << log.all();
        EXPECT_TRUE(log.contains("Recording failed to " + rec.path())) << log.all();

        // The held frame and a full queue.
        const size_t taken = VL_RECORDER_QUEUE_MAX_PACKETS + 1;
        // An MP4 leaves out the audio track that got no packet.
        FileRead file = read_file(rec.path());
        ASSERT_GE(file.streams.size(), 1u);
        const StreamRead& video = file.streams[0];
        EXPECT_EQ(video.type, AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(video.pts.size(), taken);
        EXPECT_EQ(video.pts.front(), 0);
        EXPECT_NEAR(to_us(video.pts.back(), video.time_base), (taken - 1) * kInterval, 1000);
        EXPECT_EQ(video.colours.size(), taken);
    }
}

// A packet the muxer refuses (an ADTS header that cannot be parsed, after
// ADTS audio started) fails the recording midway; what was written before
// stays a playable MP4.
TEST(Recorder, AWriteFailureAfterTheHeaderLeavesAPlayableFile) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, {kColours[0]});
    const std::vector<uint8_t> aac_config = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo
    // ADTS: AAC-LC, 48 kHz, stereo, 11 bytes; then one with no valid rate.
    const std::vector<uint8_t> adts = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0x21, 0x10, 0x05, 0x00};
    const std::vector<uint8_t> bad_adts = {0xFF, 0xF1, 0x7C, 0x80, 0x01, 0x7F, 0xFC, 0x21, 0x10, 0x05, 0x00};
    const int frames = 10;
    LogCapture log;
    Recording rec("mp4", VL_RECORD_FORMAT_MP4, true, true);
    ASSERT_TRUE(rec.open_video(64, 64));
    ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_AAC));
    ASSERT_TRUE(rec.push(rec.audio(), make_packet(aac_config, AV_NOPTS_VALUE)));
    ASSERT_TRUE(rec.push(rec.video(), make_packet(encoded[0].data, AV_NOPTS_VALUE)));
    ASSERT_TRUE(rec.push(rec.audio(), make_packet(adts, kStart)));
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(rec.push(rec.video(), make_packet(encoded[1].data, kStart + i * kInterval, true)));
    }
    // Every frame taken (the last one waits for its successor) before the
    // bad packet comes.
    for (int i = 0; i < 10000 && rec.queued_video() > 0; ++i) {
        usleep(1000);
    }
    ASSERT_EQ(rec.queued_video(), 0u);
    rec.push(rec.audio(), make_packet(bad_adts, kStart + frames * kInterval));
    bool success = true;
    ASSERT_TRUE(rec.wait_ended(std::chrono::seconds(10), &success)) << "the recording goes on";
    EXPECT_FALSE(success);
    EXPECT_FALSE(rec.finish());
    EXPECT_TRUE(log.contains("Could not record audio packet")) << log.all();
    EXPECT_TRUE(log.contains("Recording failed to " + rec.path())) << log.all();

    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 2u);
    const StreamRead& video = file.streams[0];
    EXPECT_EQ(video.type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.pts.size(), size_t(frames - 1));
    EXPECT_EQ(video.colours.size(), size_t(frames - 1));
    EXPECT_EQ(file.streams[1].pts.size(), 1u);
}

TEST(Recorder, AudioDisabledByTheDeviceGivesAVideoOnlyFile) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours);
    LogCapture log;
    Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, true);
    rec.audio()->ops->disable(rec.audio());
    ASSERT_TRUE(rec.open_video(64, 64));
    rec.push_video(encoded);
    // Only the video sink is closed by its demuxer; the audio one never opened.
    rec.video()->ops->close(rec.video());
    ASSERT_TRUE(rec.finish());
    EXPECT_TRUE(log.contains("Audio stream recording disabled"));
    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].pts.size(), kColours.size());
}

TEST(Recorder, AudioOnlyMatroskaLogsItsMuxer) {
    LogCapture log;
    Recording rec("mka", VL_RECORD_FORMAT_MKA, false, true);
    ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_PCM_S16LE));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(rec.push(rec.audio(), make_packet(pcm_packet(), 5000000 + i * 10000)));
    }
    ASSERT_TRUE(rec.finish());
    EXPECT_TRUE(log.contains("Recording complete to matroska file: " + rec.path()));
    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 1u);
    ASSERT_EQ(file.streams[0].pts.size(), 5u);
    EXPECT_EQ(file.streams[0].pts[0], 0);
}

// One stream's end stops the whole recording; the other stream's later
// packets are left out of the file without failing that stream.
TEST(Recorder, PacketsAfterTheStopAreLeftOutWithoutFailingTheirStream) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours, kInterval);
    Recording rec("mkv", VL_RECORD_FORMAT_MKV, true, true);
    ASSERT_TRUE(rec.open_video(64, 64));
    ASSERT_TRUE(rec.open_audio(AV_CODEC_ID_PCM_S16LE));
    rec.push_video(encoded);
    EXPECT_TRUE(rec.push(rec.audio(), make_packet(pcm_packet(), kStart)));
    rec.video()->ops->close(rec.video());
    EXPECT_TRUE(rec.push(rec.audio(), make_packet(pcm_packet(), kStart + 10000)));
    EXPECT_TRUE(rec.finish());
    FileRead file = read_file(rec.path());
    ASSERT_EQ(file.streams.size(), 2u);
    EXPECT_EQ(file.streams[1].pts.size(), 1u);
}

// After a failed recording has been reported, pushes fail their stream; not
// before, so that the stream's end never is the first failure reported.
TEST(Recorder, PushesAfterAFailureFailTheirStream) {
    std::vector<EncodedPacket> encoded = encode_h264(64, 64, kColours);
    encoded.erase(encoded.begin());  // no configuration: the header fails
    Ended ended;
    vl_recorder recorder;
    std::string path = std::string("/tmp/vistle-recorder-failed-") + std::to_string(getpid()) + ".mkv";
    ASSERT_TRUE(vl_recorder_init(&recorder, path.c_str(), VL_RECORD_FORMAT_MKV, true, false, VL_ORIENTATION_0,
                                 &kCallbacks, &ended));
    ASSERT_TRUE(vl_recorder_start(&recorder));
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    context->width = context->height = 64;
    vl_packet_sink* sink = &recorder.video_packet_sink;
    ASSERT_TRUE(sink->ops->open(sink, context));
    AVPacket* packet = make_packet(encoded[0].data, kStart, true);
    ended.probe_sink = sink;
    ended.probe_packet = packet;
    EXPECT_TRUE(sink->ops->push(sink, packet));  // queued: the header fails on it
    vl_recorder_join(&recorder);
    EXPECT_EQ(ended.calls, 1);
    EXPECT_TRUE(ended.probe_pushed);
    EXPECT_FALSE(sink->ops->push(sink, packet));
    av_packet_free(&packet);
    sink->ops->close(sink);
    vl_recorder_destroy(&recorder);
    avcodec_free_context(&context);
    unlink(path.c_str());
    EXPECT_FALSE(ended.success);
}

TEST(Recorder, UnwritableFileFailsAndRefusesTheSinks) {
    LogCapture log;
    Ended ended;
    vl_recorder recorder;
    ASSERT_TRUE(vl_recorder_init(&recorder, "/nonexistent-dir/out.mkv", VL_RECORD_FORMAT_MKV, true, false,
                                 VL_ORIENTATION_0, &kCallbacks, &ended));
    ASSERT_TRUE(vl_recorder_start(&recorder));
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    // The sink waits for the output and is refused once the thread gave up.
    EXPECT_FALSE(recorder.video_packet_sink.ops->open(&recorder.video_packet_sink, context));
    vl_recorder_join(&recorder);
    vl_recorder_destroy(&recorder);
    avcodec_free_context(&context);
    EXPECT_EQ(ended.calls, 1);
    EXPECT_FALSE(ended.success);
    EXPECT_TRUE(log.contains("Failed to open output file: /nonexistent-dir/out.mkv"));
    EXPECT_TRUE(log.contains("Recording failed to /nonexistent-dir/out.mkv"));
}

// A sink open waiting for an output that cannot be opened fails its stream,
// which the run reports as a demuxer error: it may return only after the
// recorder's own failure was reported.
struct OpenOrder {
    std::atomic<bool> open_returned{false};
    std::atomic<bool> open_returned_before_report{false};
};

void on_ended_check_open(vl_recorder*, bool, void* userdata) {
    auto* order = static_cast<OpenOrder*>(userdata);
    // Gives a sink woken too early the time to return.
    for (int i = 0; i < 30 && !order->open_returned.load(); ++i) {
        usleep(10000);
    }
    order->open_returned_before_report = order->open_returned.load();
}

TEST(Recorder, AWaitingSinkOpenFailsOnlyAfterTheFailureWasReported) {
    LogCapture log;
    OpenOrder order;
    const vl_recorder_callbacks callbacks = {on_ended_check_open};
    vl_recorder recorder;
    ASSERT_TRUE(vl_recorder_init(&recorder, "/nonexistent-dir/out.mkv", VL_RECORD_FORMAT_MKV, true, false,
                                 VL_ORIENTATION_0, &callbacks, &order));
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    std::atomic<bool> opening{false};
    bool opened = true;
    std::thread opener([&] {
        opening = true;
        opened = recorder.video_packet_sink.ops->open(&recorder.video_packet_sink, context);
        order.open_returned = true;
    });
    while (!opening.load()) {
        usleep(1000);
    }
    usleep(20000);  // into its wait for the output
    ASSERT_TRUE(vl_recorder_start(&recorder));
    opener.join();
    vl_recorder_join(&recorder);
    vl_recorder_destroy(&recorder);
    avcodec_free_context(&context);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(order.open_returned_before_report.load());
    EXPECT_TRUE(log.contains("Recording failed to /nonexistent-dir/out.mkv"));
}

}  // namespace
