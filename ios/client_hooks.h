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
// Shows a frame that the screen took for display. There is no platform
// pixel buffer here: the decoded frame itself goes to
// ios_display_pixel_buffer (software frames included). Main thread.
void ios_render_hardware_frame(AVFrame* frame);
// Hands a frame to the display set with set_pixel_buffer_display; without
// one the frame is dropped. The frame stays owned by the caller.
void ios_display_pixel_buffer(AVFrame* pixel_buffer);
}

// The display that shows frames over the run's window (empty: none).
using PixelBufferDisplay = std::function<void(AVFrame* pixel_buffer)>;
void set_pixel_buffer_display(PixelBufferDisplay display);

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
    unsigned with_pixel_buffer;  // frames whose plane 3 held a platform pixel buffer
    unsigned displayed;          // frames a display took
    int last_width;
    int last_height;
    int last_format;  // AVPixelFormat of the last frame, -1 before any
};

RenderedHardwareFrames rendered_hardware_frames(void);
void reset_rendered_hardware_frames(void);
