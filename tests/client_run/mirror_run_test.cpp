// End-to-end mirroring runs against the simulated device, each test in a
// process and a network of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <SDL.h>

#include "client_hooks.h"
#include "mirror_run_fixture.h"
#include "recorded_packets.h"
#include "vistle.h"

using namespace std::chrono_literals;

namespace {

// Until that many video frames (and audio packets) are in the recording.
std::function<bool()> recorded(int video_frames, int audio_packets = 0) {
    reset_recorded_packets();
    return [=] {
        return recorded_packets(AVMEDIA_TYPE_VIDEO) >= video_frames &&
               recorded_packets(AVMEDIA_TYPE_AUDIO) >= audio_packets;
    };
}

TEST_F(MirrorRunTest, RecordingsOpenAndDecode) {
    // The device sends this many frames, then its video goes quiet.
    constexpr int kFrames = 20;
    devsim::MirrorOptions mirror;
    mirror.frame_count = kFrames;
    StartMirrorDevice(mirror);
    const struct {
        const char* file;
        const char* extra;
        const char* demuxer;
        int streams;
    } cases[] = {
        {"out.mkv", "--no-audio", "matroska,webm", 1},
        {"out.mp4", "--no-audio", "mov,mp4,m4a,3gp,3g2,mj2", 1},
        {"both.mkv", "--audio-codec=opus", "matroska,webm", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FlushEvents();
        // The last frame is written at the stop: it waits for the next one
        // to give its duration.
        ASSERT_EQ(RunClientUntil({"-N", "--record=" + path(c.file), c.extra}, recorded(kFrames - 1, c.streams - 1)),
                  VL_EXIT_NORMAL);
        RecordedVideo rec = read_recording(path(c.file));
        EXPECT_EQ(rec.muxer, c.demuxer);
        EXPECT_EQ(rec.streams, c.streams);
        EXPECT_EQ(rec.width, 360);
        EXPECT_EQ(rec.height, 800);
        // Each packet written to the file is one frame in it, and no frame
        // is there twice: a repeated one would get the pts after the one
        // before it instead of a frame period (33 ms) later.
        EXPECT_EQ(rec.frames, kFrames);
        EXPECT_EQ(rec.frames, recorded_packets(AVMEDIA_TYPE_VIDEO));
        EXPECT_GE(rec.least_frame_gap_us, 20000);
        EXPECT_TRUE(rec.bars_match);
        EXPECT_EQ(rec.first_pts_us, 0);
        if (c.streams == 1) {
            // The last video packet lasts 100 ms.
            EXPECT_NEAR(rec.duration_us, rec.last_pts_us + 100000, 1000);
        } else {
            EXPECT_EQ(rec.audio_codecs, std::vector<int>{AV_CODEC_ID_OPUS});
            // The header waited for the device's Opus configuration.
            EXPECT_EQ(rec.audio_extradata.substr(0, 8), "OpusHead");
        }
    }
}

TEST_F(MirrorRunTest, RawAudioIsRecordedBesideVideo) {
    StartMirrorDevice({});
    ASSERT_EQ(RunClientUntil({"-N", "--record=" + path("raw.mkv"), "--audio-codec=raw"}, recorded(10, 1)),
              VL_EXIT_NORMAL);
    RecordedVideo rec = read_recording(path("raw.mkv"));
    EXPECT_GE(rec.frames, 10);
    EXPECT_EQ(rec.audio_codecs, std::vector<int>{AV_CODEC_ID_PCM_S16LE});
}

TEST_F(MirrorRunTest, AudioDisabledByTheDeviceRecordsVideoOnly) {
    devsim::MirrorOptions mirror;
    mirror.audio_answer = devsim::StreamAnswer::kDisabled;
    StartMirrorDevice(mirror);
    testing::internal::CaptureStderr();
    int result = RunClientUntil({"-N", "--record=" + path("video.mkv")}, recorded(10));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, VL_EXIT_NORMAL);
    EXPECT_NE(err.find("Audio stream recording disabled"), std::string::npos) << err;
    RecordedVideo rec = read_recording(path("video.mkv"));
    EXPECT_EQ(rec.streams, 1);
    EXPECT_GE(rec.frames, 10);
}

struct ExitCase {
    const char* name;
    int close_video_after_frames;
    int close_audio_after_packets;
    devsim::StreamAnswer audio_answer;
    std::vector<std::string> words;
    int result;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class MirrorExitTest : public MirrorRunTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(MirrorExitTest, ExitCode) {
    devsim::MirrorOptions mirror;
    mirror.close_video_after_frames = GetParam().close_video_after_frames;
    mirror.close_audio_after_packets = GetParam().close_audio_after_packets;
    mirror.audio_answer = GetParam().audio_answer;
    StartMirrorDevice(mirror);
    std::vector<std::string> words = {"-N", "--record=" + path("out.mkv")};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    EXPECT_EQ(RunClient(words), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MirrorExitTest,
    testing::Values(
        ExitCase{"VideoStreamEnds", 10, -1, devsim::StreamAnswer::kNormal, {}, VL_EXIT_DISCONNECTED},
        ExitCase{"AudioStreamEnds", -1, 5, devsim::StreamAnswer::kNormal, {}, VL_EXIT_DISCONNECTED},
        ExitCase{"AudioRequiredButDisabled", -1, -1, devsim::StreamAnswer::kDisabled, {"--require-audio"},
                 VL_EXIT_FAILURE},
        ExitCase{"AudioDisabledNotRequired", -1, -1, devsim::StreamAnswer::kDisabled, {"--time-limit=1"},
                 VL_EXIT_NORMAL}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(MirrorRunTest, RecordingFailsWhenTheFirstVideoPacketIsNotAConfiguration) {
    devsim::MirrorOptions mirror;
    mirror.omit_video_config = true;
    StartMirrorDevice(mirror);
    testing::internal::CaptureStderr();
    int result = RunClient({"-N", "--no-audio", "--record=" + path("bad.mkv")});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, VL_EXIT_FAILURE);
    EXPECT_NE(err.find("The first video packet is not a config packet"), std::string::npos) << err;
    EXPECT_NE(err.find("Recording failed to " + path("bad.mkv")), std::string::npos) << err;
    EXPECT_NE(err.find("Recorder error"), std::string::npos) << err;
}

// The recorder fails while the streams wait to open its sinks: the run
// reports the recorder's failure, never the stream's that it causes.
TEST_F(MirrorRunTest, AnUnwritableRecordingIsReportedAsTheRecordersFailure) {
    StartMirrorDevice({});
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        testing::internal::CaptureStderr();
        int result = RunClient({"-N", "--record=/nonexistent-dir/out.mkv"});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, VL_EXIT_FAILURE);
        EXPECT_NE(err.find("Recording failed to /nonexistent-dir/out.mkv"), std::string::npos) << err;
        EXPECT_NE(err.find("Recorder error"), std::string::npos) << err;
        EXPECT_EQ(err.find("Demuxer error"), std::string::npos) << err;
    }
}

TEST_F(MirrorRunTest, QuitBeforeTheConnectionEndsNormallyWithoutConnecting) {
    StartMirrorDevice({});
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(RunClient({"-N", "--record=" + path("q.mkv")}), VL_EXIT_NORMAL);
    EXPECT_FALSE(statuses_->contains(ClientStatusConnected));
}

TEST_F(MirrorRunTest, ServerEndingDuringMirroringIsReportedBeforeTheRunReturns) {
    devsim::MirrorOptions mirror;
    mirror.end_after_frames = 10;
    StartMirrorDevice(mirror);
    int result = RunClient({"-N", "--record=" + path("s.mkv")});
    std::vector<int> seen = statuses_->all();
    // The server's sockets end with it: whichever the run learns first (the
    // command's end or a stream's end) ends it, normally or as disconnected.
    EXPECT_TRUE(result == VL_EXIT_NORMAL || result == VL_EXIT_DISCONNECTED) << result;
    EXPECT_EQ(seen, (std::vector<int>{ClientStatusConnected, ClientStatusStopped}));
}

// The device-side server ends before its sockets connect: a failed start,
// reported as such (both reports kept), never as a normal end.
TEST_F(MirrorRunTest, ServerEndingBeforeTheConnectionIsAFailure) {
    devsim::MirrorOptions mirror;
    mirror.exit_early = true;
    StartMirrorDevice(mirror);
    EXPECT_EQ(RunClient({"-N", "--record=" + path("f.mkv")}), VL_EXIT_FAILURE);
    EXPECT_TRUE(statuses_->contains(ClientStatusStopped));
    EXPECT_TRUE(statuses_->contains(ClientStatusConnectFailed));
    EXPECT_FALSE(statuses_->contains(ClientStatusConnected));
}

// The app does not have to empty SDL's queue between runs: what the first
// run's threads posted during its teardown (the device-side command ends
// during the stop, and its end pushes a quit) must not end the second.
TEST_F(MirrorRunTest, TwoRunsWithoutAnEventFlushBothMirror) {
    StartMirrorDevice({});
    FlushEvents();  // what came before this test
    for (const char* file : {"a.mkv", "b.mkv"}) {
        SCOPED_TRACE(file);
        // The limit counts from the streams' start, before the first frame:
        // two seconds leave a busy machine time for a few.
        ASSERT_EQ(RunClient({"-N", "--record=" + path(file), "--time-limit=2"}), VL_EXIT_NORMAL);
        EXPECT_GE(read_recording(path(file)).frames, 5);
    }
    std::vector<int> seen = statuses_->all();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ClientStatusConnected), 2);
}

size_t count_named(const std::vector<std::string>& names, const char* prefix) {
    return std::count_if(names.begin(), names.end(),
                         [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

// The app calls client_main again for every run in the same process. Each
// run ends as its user ends it once it has recorded a few frames (the last
// one with its time-limit timer still pending).
TEST_F(MirrorRunTest, ThreeRunsInARowEndCleanly) {
    StartMirrorDevice({});
    const std::vector<std::vector<std::string>> runs = {
        {"-N", "--record=" + path("1.mkv")},
        {"-N", "--record=" + path("2.mkv"), "--display-buffer=33"},
        {"-N", "--record=" + path("3.mkv"), "--time-limit=600"},
    };
    size_t baseline = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        FlushEvents();
        ASSERT_EQ(RunClientUntil(runs[i], recorded(5)), VL_EXIT_NORMAL);
        EXPECT_GE(read_recording(path(std::to_string(i + 1) + ".mkv")).frames, 5);
        std::vector<std::string> names = thread_names();
        EXPECT_EQ(count_named(names, "vistle-"), 0u) << "a run left one of its threads";
        size_t others = names.size() - count_named(names, "ADB-");
        if (i == 0) {
            baseline = others;  // the in-process adb server started with the first run
        } else {
            // Threads of adb services may still be ending.
            for (int wait = 0; wait < 500 && others > baseline; ++wait) {
                usleep(10000);
                names = thread_names();
                others = names.size() - count_named(names, "ADB-");
            }
            EXPECT_LE(others, baseline);
        }
    }
    std::vector<int> seen = statuses_->all();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ClientStatusConnected), 3);
}

}  // namespace
