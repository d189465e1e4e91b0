// What a test can choose about the simulated device's mirroring server: the
// program that the host pushes to the device and starts through the shell
// with an "app_process" command line. When it runs it sends the screen (a
// test pattern in H.264), the sound (a sine) and reads control messages.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

namespace devsim {

// How the device answers one media stream's codec request.
enum class StreamAnswer {
    kNormal,    // the codec's tag and real packets
    kDisabled,  // codec id 0: the device disabled the stream
    kError,     // codec id 1: a configuration error on the device
};

struct MirrorOptions {
    // Off: the shell does not know the server's command line (status 127).
    bool enabled = false;

    // The bytes the pushed server file must hold; empty means the stand-in
    // file that the build places beside the programs.
    std::string server_file;

    // The device's screen; the video is scaled down to fit max_size, both
    // sides a multiple of 8.
    uint16_t screen_width = 360;
    uint16_t screen_height = 800;
    uint16_t fps = 30;       // lowered to max_fps when the host asks for less
    uint32_t frame_count = 0;  // frames sent before the video goes quiet; 0: no limit
    // The 64-byte device name on the first socket; empty: the model.
    std::string device_name;

    StreamAnswer video_answer = StreamAnswer::kNormal;
    StreamAnswer audio_answer = StreamAnswer::kNormal;

    // Faults.
    bool never_accept_forward = false;  // no one listens on the forward socket
    bool exit_early = false;            // the server command ends at once with status 1
    // Keeps running after the host closed its sockets, for this long (-1:
    // until the device stops or a test ends its servers).
    bool ignore_shutdown = false;
    int linger_after_shutdown_ms = -1;
    int close_video_after_frames = -1;  // the video stream closes after N frames
    int close_audio_after_packets = -1;  // the audio stream closes after N packets
    bool omit_video_config = false;     // the video starts with a frame, no configuration packet
    int end_after_frames = -1;          // the server command ends (status 0) after N video frames

    // Called on the server's thread just before it connects to the host
    // through the reverse tunnel (empty: none); a test may hold it there.
    std::function<void()> before_reverse_connect;
};

}  // namespace devsim
