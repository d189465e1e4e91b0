// The audio player's buffering, driven by hand: SDL's dummy audio driver
// gives a real device, which is paused right after open so that the test
// itself plays the role of SDL's audio callback.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <SDL.h>

#include "audio_player.h"
#include "client_screen/log_capture.h"

namespace {

const int kRate = 48000;

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ctx_ = avcodec_alloc_context3(nullptr);
        ASSERT_NE(ctx_, nullptr);
        ctx_->sample_rate = kRate;
        ctx_->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        ctx_->sample_fmt = AV_SAMPLE_FMT_S16;
    }

    void TearDown() override {
        if (open_) {
            ap_.frame_sink.ops->close(&ap_.frame_sink);
        }
        avcodec_free_context(&ctx_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Opens the player as the run does (60 ms buffer, 5 ms output buffer by
    // default), then takes SDL's callback over.
    void open(vl_tick buffer = 60000, vl_tick output_buffer = 5000) {
        vl_audio_player_init(&ap_, buffer, output_buffer);
        ASSERT_TRUE(ap_.frame_sink.ops->open(&ap_.frame_sink, ctx_));
        open_ = true;
        // Once this returns SDL no longer calls the callback: the test does.
        SDL_PauseAudioDevice(ap_.device, 1);
    }

    // A frame of `samples` stereo S16 samples: left +value, right -value.
    bool push_s16(int samples, int16_t value = 1000) {
        AVFrame* frame = make_frame(AV_SAMPLE_FMT_S16, samples);
        auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < samples; ++i) {
            data[2 * i] = value;
            data[2 * i + 1] = static_cast<int16_t>(-value);
        }
        bool ok = ap_.frame_sink.ops->push(&ap_.frame_sink, frame);
        av_frame_free(&frame);
        return ok;
    }

    // A frame of `samples` stereo float samples: left i, right -i.
    bool push_ramp(int samples) {
        AVFrame* frame = make_frame(AV_SAMPLE_FMT_FLT, samples);
        auto* data = reinterpret_cast<float*>(frame->data[0]);
        for (int i = 0; i < samples; ++i) {
            data[2 * i] = static_cast<float>(i);
            data[2 * i + 1] = static_cast<float>(-i);
        }
        bool ok = ap_.frame_sink.ops->push(&ap_.frame_sink, frame);
        av_frame_free(&frame);
        return ok;
    }

    static AVFrame* make_frame(AVSampleFormat format, int samples) {
        AVFrame* frame = av_frame_alloc();
        frame->format = format;
        frame->nb_samples = samples;
        frame->sample_rate = kRate;
        frame->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        return frame;
    }

    // One callback of `count` samples; returns the interleaved floats.
    std::vector<float> callback(uint32_t count) {
        std::vector<float> out(2 * count, 12345.0f);  // garbage that must be overwritten
        audio_output_callback(&ap_, reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(count * 8));
        return out;
    }

    static bool all_zero(const std::vector<float>& v) {
        for (float f : v) {
            if (f != 0) {
                return false;
            }
        }
        return true;
    }

    uint32_t queued() { return vl_audiobuf_can_read(&ap_.buf); }

    LogCapture log_;
    AVCodecContext* ctx_ = nullptr;
    vl_audio_player ap_;
    bool open_ = false;
};

TEST_F(AudioPlayerTest, SizesAt48kHzWith60msBufferAnd5msOutput) {
    open();
    EXPECT_EQ(ap_.target_buffering, 2880u);
    EXPECT_EQ(ap_.output_buffer, 240u);
    EXPECT_EQ(vl_audiobuf_capacity(&ap_.buf), 50880u);
    EXPECT_EQ(ap_.buf.sample_size, 8u) << "two channels of 32-bit float";
    EXPECT_EQ(ap_.sample_rate, 48000u);
    EXPECT_EQ(ap_.nb_channels, 2u);
}

TEST_F(AudioPlayerTest, SilenceUntilTheTargetIsQueuedThenSamples) {
    open();
    ASSERT_TRUE(push_s16(960));
    EXPECT_TRUE(ap_.received.load());

    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(all_zero(callback(240)));
    }
    EXPECT_FALSE(ap_.played.load());
    EXPECT_EQ(queued(), 960u) << "initial silence consumes nothing";
    EXPECT_EQ(log_.count("[Audio] Inserting initial buffering silence: 240 samples"), 3u);

    ASSERT_TRUE(push_s16(1919));
    EXPECT_TRUE(all_zero(callback(240))) << "2879 queued is one short of the target";
    ASSERT_TRUE(push_s16(1));
    EXPECT_EQ(queued(), 2880u);

    std::vector<float> out = callback(240);
    EXPECT_TRUE(ap_.played.load());
    EXPECT_EQ(queued(), 2640u);
    // S16 1000 is 1000/32768 in float; left positive, right negative.
    for (uint32_t i = 0; i < 240; ++i) {
        ASSERT_FLOAT_EQ(out[2 * i], 1000.0f / 32768) << "sample " << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], -1000.0f / 32768) << "sample " << i;
    }
}

TEST_F(AudioPlayerTest, UnderflowIsSilenceAndCountedOnceReceived) {
    open();
    ASSERT_TRUE(push_s16(2880));
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(all_zero(callback(240)));
    }
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(ap_.underflow.load(), 0u);

    ASSERT_TRUE(push_s16(100));
    std::vector<float> out = callback(240);
    EXPECT_FLOAT_EQ(out[2 * 99], 1000.0f / 32768);
    EXPECT_FLOAT_EQ(out[2 * 100], 0.0f);
    EXPECT_TRUE(all_zero(std::vector<float>(out.begin() + 200, out.end())));
    EXPECT_EQ(ap_.underflow.load(), 140u);
    EXPECT_EQ(log_.count("[Audio] Buffer underflow, inserting silence: 140 samples"), 1u);

    EXPECT_TRUE(all_zero(callback(240)));
    EXPECT_EQ(ap_.underflow.load(), 380u);

    // The producer takes the count and starts over.
    ASSERT_TRUE(push_s16(960));
    EXPECT_EQ(ap_.underflow.load(), 0u);
}

TEST_F(AudioPlayerTest, UnderflowBeforeAnythingWasReceivedIsNotCounted) {
    // With no buffering at all, playback starts on the first callback, before
    // any frame arrived: that silence is not a drift of the stream.
    open(0);
    EXPECT_TRUE(all_zero(callback(240)));
    EXPECT_TRUE(ap_.played.load());
    // (SDL's own thread may have called it too, before the test took over.)
    EXPECT_GE(log_.count("[Audio] Buffer underflow, inserting silence: 240 samples"), 1u);
    EXPECT_EQ(ap_.underflow.load(), 0u);
}

TEST_F(AudioPlayerTest, ExcessIsTrimmedBeforeAndAfterPlaybackStarts) {
    open();
    // Before playing: target + 2 output buffers.
    ASSERT_TRUE(push_s16(4800));
    EXPECT_EQ(queued(), 3360u);
    EXPECT_EQ(log_.count_containing("Buffering threshold exceeded"), 0u) << "only logged once playing";

    callback(240);
    ASSERT_TRUE(ap_.played.load());
    EXPECT_EQ(queued(), 3120u);

    // Playing: target + 12 output buffers + a tenth of the target.
    ASSERT_TRUE(push_s16(9600));
    EXPECT_EQ(queued(), 6048u);
    EXPECT_EQ(log_.count("[Audio] Buffering threshold exceeded, skipping 6672 samples"), 1u);

    ASSERT_TRUE(push_s16(10));
    EXPECT_EQ(queued(), 6048u);
}

TEST_F(AudioPlayerTest, OversizedFrameKeepsItsNewestSamples) {
    // Float in, float out: the samples pass unchanged and show which were kept.
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLT;
    open();
    ASSERT_TRUE(push_ramp(2880));
    callback(240);
    ASSERT_TRUE(ap_.played.load());

    // A ramp longer than the ring.
    const int n = 60000;
    ASSERT_GT(n, 50880);
    ASSERT_TRUE(push_ramp(n));

    // The ring kept the newest capacity samples, then the playing threshold
    // kept the newest 6048 of them: the ramp's end, in order.
    ASSERT_EQ(queued(), 6048u);
    std::vector<float> out(2 * 6048);
    ASSERT_EQ(vl_audiobuf_read(&ap_.buf, out.data(), 6048), 6048u);
    for (int i = 0; i < 6048; ++i) {
        float expected = static_cast<float>(n - 6048 + i);
        ASSERT_EQ(out[2 * i], expected) << "sample " << i;
        ASSERT_EQ(out[2 * i + 1], -expected) << "sample " << i;
    }
}

TEST_F(AudioPlayerTest, BufferingAtTheTargetNeedsNoCompensation) {
    open();
    ASSERT_TRUE(push_s16(2880));
    for (int i = 0; i < 4; ++i) {
        callback(240);
    }
    ASSERT_TRUE(ap_.played.load());

    // Every push meets 2880 queued, every four callbacks take it back down.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(push_s16(960));
        for (int j = 0; j < 4; ++j) {
            callback(240);
        }
        if (i == 48) {
            EXPECT_EQ(log_.count_containing("[Audio] Buffering: "), 0u) << "not before a second of audio";
        }
    }
    EXPECT_EQ(log_.count("[Audio] Buffering: target=2880 avg=2880.000000 cur=2880 compensation=0"), 1u);
    EXPECT_EQ(ap_.compensation, 0);
}

TEST_F(AudioPlayerTest, ExcessBufferingIsSqueezedOncePerSecond) {
    open();
    ASSERT_TRUE(push_s16(2880));
    callback(240);
    ASSERT_TRUE(ap_.played.load());
    ASSERT_TRUE(push_s16(2000));
    ASSERT_EQ(queued(), 4640u);

    // Steady flow, but 2720 samples above the target at every push.
    for (int i = 0; i < 48; ++i) {
        ASSERT_TRUE(push_s16(960));
        EXPECT_EQ(queued(), 5600u);
        for (int j = 0; j < 4; ++j) {
            callback(240);
        }
    }
    std::vector<std::string> lines;
    for (const std::string& line : log_.lines()) {
        if (line.rfind("[Audio] Buffering: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << "one second of audio was written";
    // Average (4640 + 47 x 5600) / 48 = 5580: 2700 too many.
    EXPECT_NE(lines[0].find("target=2880 avg=5580."), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" cur=5600 compensation=-2700"), std::string::npos) << lines[0];
    EXPECT_EQ(ap_.compensation, -2700);

    // Squeezing: a frame now comes out shorter.
    uint32_t before = queued();
    ASSERT_TRUE(push_s16(960));
    EXPECT_LT(queued() - before, 960u);
    EXPECT_GT(queued() - before, 900u);
    EXPECT_EQ(log_.count_containing("Resampling compensation failed"), 0u);
}

// A producer faster than playback: every push overflows the threshold and
// is trimmed. The compensation must squeeze the stream, never stretch it.
TEST_F(AudioPlayerTest, AQueueThatKeepsOverflowingIsSqueezed) {
    open();
    ASSERT_TRUE(push_s16(2880));
    callback(240);
    ASSERT_TRUE(ap_.played.load());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(push_s16(960));
        callback(240);
        callback(240);
    }
    EXPECT_GE(log_.count_containing("Buffering threshold exceeded"), 10u) << "the queue overflowed";
    ASSERT_EQ(log_.count_containing("[Audio] Buffering: "), 1u) << "one second of audio was written";
    EXPECT_LT(ap_.compensation, 0) << "an overflowing queue must be reduced";
    EXPECT_GT(vl_average_get(&ap_.avg_buffering), 2880.0f);
}

TEST(AudioCompensationTest, DeadBandAndClamp) {
    struct Case {
        uint32_t target;
        float avg;
        uint32_t current;
        bool compensating;
        int expected;
        const char* why;
    } cases[] = {
        {2880, 2880 - 47, 2880, true, 0, "within 1 ms while compensating"},
        {2880, 2880 + 47, 2900, true, 0, "within 1 ms while compensating, above"},
        {2880, 2880 - 48, 2880, true, 48, "1 ms off while compensating"},
        {2880, 2880 - 191, 2880, false, 0, "within 4 ms otherwise"},
        {2880, 2880 + 191, 3100, false, 0, "within 4 ms otherwise, above"},
        {2880, 2880 - 192, 2880, false, 192, "4 ms off"},
        {2880, 2880 + 300, 3000, false, -300, "too much queued: squeeze"},
        {2880, 2880 + 300, 2000, false, 0, "too much on average but not now"},
        {12880, 2880, 2880, true, 3840, "+10000 is clamped to 2 % of the rate"},
        {2880, 12880, 12880, true, -3840, "-10000 is clamped too"},
        {2880, 0, 0, false, 2880, "empty: stretch by the whole target"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl_audio_player_compute_compensation(c.target, c.avg, c.current, 48000, c.compensating), c.expected)
            << c.why;
    }
}

TEST(AudioPlayerOpenTest, FailsCleanlyWithoutAnAudioSubsystem) {
    LogCapture log;
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ctx->sample_rate = kRate;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    vl_audio_player ap;
    vl_audio_player_init(&ap, 60000, 5000);
    EXPECT_FALSE(ap.frame_sink.ops->open(&ap.frame_sink, ctx));
    EXPECT_EQ(log.count_containing("Could not open audio device: "), 1u);
    avcodec_free_context(&ctx);
}

}  // namespace
