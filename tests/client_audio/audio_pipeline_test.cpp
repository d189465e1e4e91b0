// The device's sound through the real pipeline (demuxer, decoder, audio
// player) into SDL's disk audio driver, which writes what the callback
// produced to a file: leading silence, then the sine that was sent.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "audio_player.h"
#include "decoder.h"
#include "demuxer.h"
#include "media_fixtures.h"
#include "tone.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Codec { Raw, Opus };

void on_ended(vl_demuxer*, vl_demuxer_status, void*) {}
const vl_demuxer_callbacks kCallbacks = {on_ended};

class AudioPipelineTest : public ::testing::TestWithParam<Codec> {
protected:
    void SetUp() override {
        char path[] = "/tmp/vistle-audio-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = path;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }

    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unlink(path_.c_str());
    }

    off_t file_size() {
        struct stat st;
        return stat(path_.c_str(), &st) == 0 ? st.st_size : 0;
    }

    bool send_bytes(const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t w = send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) {
                return false;
            }
            sent += static_cast<size_t>(w);
        }
        return true;
    }

    // Plays `seconds` of the tone through the pipeline; returns the file's samples.
    std::vector<float> play(Codec codec, const ToneSpec& tone, double seconds) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_ = fds[1];

        vl_demuxer demuxer;
        vl_decoder decoder;
        vl_audio_player player;
        vl_demuxer_init(&demuxer, "audio", fds[0], &kCallbacks, nullptr);
        vl_decoder_init(&decoder, "audio");
        vl_packet_source_add_sink(&demuxer.packet_source, &decoder.packet_sink);
        vl_audio_player_init(&player, VL_TICK_FROM_MS(60), VL_TICK_FROM_MS(5));
        vl_frame_source_add_sink(&decoder.frame_source, &player.frame_sink);
        EXPECT_TRUE(vl_demuxer_start(&demuxer));

        const int total = static_cast<int>(seconds * kToneRate);
        if (codec == Codec::Raw) {
            EXPECT_TRUE(send_bytes(stream_codec_header(VL_CODEC_TAG_RAW)));
        } else {
            EXPECT_TRUE(send_bytes(stream_codec_header(VL_CODEC_TAG_OPUS)));
        }

        // The device plays as soon as it is open: wait for its first output
        // before any sound is sent, so the file must begin with silence.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (file_size() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GT(file_size(), 0) << "the disk driver wrote nothing";

        // Sent at the pace of a real device.
        auto start = Clock::now();
        if (codec == Codec::Raw) {
            const int packet_frames = 480;  // 10 ms
            for (int frame = 0; frame + packet_frames <= total; frame += packet_frames) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{frame} * 1000000 / kToneRate));
                uint64_t pts = static_cast<uint64_t>(int64_t{frame} * 1000000 / kToneRate);
                if (!send_bytes(stream_packet(pts, tone_s16le(tone, frame, packet_frames)))) {
                    ADD_FAILURE() << "the demuxer stopped reading";
                    break;
                }
            }
        } else {
            std::vector<OpusPacket> packets = tone_opus(tone, total);
            EXPECT_GT(packets.size(), 2u) << "libopus encoder missing";
            for (const OpusPacket& p : packets) {
                if (!p.config) {
                    std::this_thread::sleep_until(start + std::chrono::microseconds(p.pts));
                }
                uint64_t header = p.config ? VL_MEDIA_FLAG_CONFIG : static_cast<uint64_t>(p.pts);
                if (!send_bytes(stream_packet(header, p.data))) {
                    ADD_FAILURE() << "the demuxer stopped reading";
                    break;
                }
            }
        }

        // The end of the stream closes the player (and the device) on the
        // demuxer's thread.
        close(peer_);
        vl_demuxer_join(&demuxer);
        close(fds[0]);
        return read_float_stereo(path_);
    }

    std::string path_;
    int peer_ = -1;
};

TEST_P(AudioPipelineTest, SineArrivesAfterLeadingSilence) {
    ToneSpec tone;
    std::vector<float> samples = play(GetParam(), tone, 1.5);

    // Opus fades in and smears the ends of a stretch a little.
    bool opus = GetParam() == Codec::Opus;
    ToneReport report = analyse_tone(samples, opus ? 960 : 240);
    SCOPED_TRACE(describe(report));
    printf("%s\n", describe(report).c_str());

    EXPECT_GE(report.leading_silence, 240u) << "at least one callback of initial silence";
    EXPECT_GE(report.segment_frames, 4800u) << "100 ms of sound without a gap";
    EXPECT_NEAR(report.frequency, 1000, 30) << "within the 2 % that drift compensation may stretch";
    double tolerance = opus ? 0.1 : 0.01;
    EXPECT_NEAR(report.amplitude_left, tone.amplitude_left, tone.amplitude_left * tolerance);
    EXPECT_NEAR(report.amplitude_right, tone.amplitude_right, tone.amplitude_right * tolerance);
    EXPECT_GT(report.right_left_correlation, 0.95) << "both channels in phase";
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioPipelineTest, ::testing::Values(Codec::Raw, Codec::Opus),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                             return info.param == Codec::Raw ? "Raw" : "Opus";
                         });

}  // namespace
