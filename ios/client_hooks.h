#pragma once

#include <functional>

struct AVFrame;

// The states of a mirroring run as the app sees them.
enum ClientStatus {
    ClientStatusStopped = 0,
    ClientStatusStarting = 1,
    ClientStatusConnectFailed = 2,
    ClientStatusConnected = 3,
};

// Hooks that the mirroring client calls into the app layer.
extern "C" {
// Stores the status, then tells the registered observer. Called from the
// client's server and process-watcher threads and from the main thread.
void ios_client_status_changed(int status);
// Scale of the renderer over drawable pixels: always 1 here.
float ios_screen_scale(void);
// Whether video decoding asks for the hardware device (off unless a test
// turns it on with set_hardware_decoding_enabled).
bool ios_hardware_decoding_enabled(void);
// Shows a hardware-decoded frame; here it only records what it was given.
// Software frames (no pixel buffer in plane 3) are tolerated.
void ios_render_hardware_frame(AVFrame* frame);
}

using ClientStatusCallback = std::function<void(int status)>;

// Replaces the observer (an empty one removes it). The observer runs on the
// reporting thread and must return promptly.
void set_client_status_callback(ClientStatusCallback callback);

// The last status reported (ClientStatusStopped before any report).
int client_status(void);

// Test switch for the hardware decoding hook.
void set_hardware_decoding_enabled(bool enabled);

// What ios_render_hardware_frame has been given so far.
struct RenderedHardwareFrames {
    unsigned count;
    unsigned with_pixel_buffer;  // frames whose plane 3 held a pixel buffer
    int last_width;
    int last_height;
    int last_format;  // AVPixelFormat of the last frame, -1 before any
};

RenderedHardwareFrames rendered_hardware_frames(void);
void reset_rendered_hardware_frames(void);
