// The device's sound through whole mirroring runs against the simulated
// device, with SDL's disk audio driver writing what is played to a file.
// The simulated device sends a 1 kHz sine at a quarter of full scale on both
// channels, 20 ms per packet, at a real device's pace.

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "devsim/device_log.h"
#include "mirror_run_fixture.h"
#include "recorded_packets.h"
#include "tone.h"
#include "vistle.h"

namespace {

class AudioRunTest : public MirrorRunTest {
protected:
    void SetUp() override {
        MirrorRunTest::SetUp();
        // SDL's disk driver writes the played samples here, as they are.
        output_ = path("played.f32");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
    }

    bool output_exists() const {
        struct stat st;
        return stat(output_.c_str(), &st) == 0;
    }

    std::vector<std::string> mirror_log() const { return device_->log().Texts(devsim::log_kind::kMirror); }

    bool logged(const std::string& text) const {
        for (const std::string& line : mirror_log()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    std::string output_;
};

TEST_F(AudioRunTest, PlaysTheDevicesSoundByDefault) {
    const struct {
        const char* codec;
        const char* option;  // null: the default codec
        double amplitude_tolerance;
        size_t edge_frames;  // Opus fades in and smears the ends of a stretch
    } cases[] = {
        {"raw", "--audio-codec=raw", 0.01, 240},
        {"opus", nullptr, 0.1, 960},
    };
    StartMirrorDevice({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        FlushEvents();
        std::vector<std::string> words = {"--no-video", "--no-control", "--time-limit=2"};
        if (c.option) {
            words.push_back(c.option);
        }
        ASSERT_EQ(RunClient(words), VL_EXIT_NORMAL);
        EXPECT_TRUE(logged(std::string("audio ") + c.codec));

        ToneReport report = analyse_tone(read_float_stereo(output_), c.edge_frames);
        SCOPED_TRACE(describe(report));
        printf("%s: %s\n", c.codec, describe(report).c_str());
        // Whether the first callback comes before the buffer has filled
        // depends on scheduling; the player's own tests check the initial
        // silence with the callback driven by hand.
        EXPECT_GE(report.segment_frames, 4800u) << "100 ms of sound without a gap";
        EXPECT_NEAR(report.frequency, 1000, 30) << "within the 2 % that drift compensation may stretch";
        EXPECT_NEAR(report.amplitude_left, 0.25, 0.25 * c.amplitude_tolerance);
        EXPECT_NEAR(report.amplitude_right, 0.25, 0.25 * c.amplitude_tolerance);
        EXPECT_GT(report.right_left_correlation, 0.95) << "both channels carry the same sine";

    }
}

TEST_F(AudioRunTest, NoAudioPlaybackStillReceivesButPlaysNothing) {
    StartMirrorDevice({});
    reset_recorded_packets();
    ASSERT_EQ(RunClientUntil({"--no-video", "--no-control", "--no-audio-playback", "--record=" + path("sound.mkv")},
                             [] { return recorded_packets(AVMEDIA_TYPE_AUDIO) >= 5; }),
              VL_EXIT_NORMAL);
    EXPECT_TRUE(logged("connected audio")) << testing::PrintToString(mirror_log());
    EXPECT_FALSE(output_exists()) << "no audio device was opened";
    RecordedVideo rec = read_recording(path("sound.mkv"));
    EXPECT_EQ(rec.streams, 1) << "the sound still arrived, for the recording";
}

TEST_F(AudioRunTest, NoAudioAsksTheDeviceForNoSound) {
    StartMirrorDevice({});
    reset_recorded_packets();
    ASSERT_EQ(RunClientUntil({"--no-audio", "-N", "--no-control", "--record=" + path("picture.mkv")},
                             [] { return recorded_packets(AVMEDIA_TYPE_VIDEO) >= 5; }),
              VL_EXIT_NORMAL);
    EXPECT_TRUE(logged("connected video")) << testing::PrintToString(mirror_log());
    EXPECT_FALSE(output_exists()) << "no audio device was opened";
    EXPECT_EQ(read_recording(path("picture.mkv")).streams, 1);
}

}  // namespace
