#pragma once

// The mirroring run's window onto the device: an SDL window with the display
// (renderer and texture), fed by the video pipeline as a frame sink. It keeps
// the window geometry and maps window coordinates back to the device frame.
// Everything but the frame-sink operations runs on the main thread.

#include <atomic>

#include <SDL.h>

#include "coords.h"
#include "display.h"
#include "fps_counter.h"
#include "frame_buffer.h"
#include "input_manager.h"
#include "options.h"
#include "orientation.h"
#include "trait/frame_sink.h"

struct AVFrame;

struct vl_screen {
    struct vl_frame_sink frame_sink;  // frame sink trait

    struct vl_display display;
    struct vl_input_manager im;
    struct vl_frame_buffer fb;
    struct vl_fps_counter fps_counter;

    // Kept for the first show of the window.
    int16_t req_x;
    int16_t req_y;
    uint16_t req_width;
    uint16_t req_height;
    bool req_fullscreen;
    bool start_fps_counter;

    SDL_Window* window;
    bool resize_watch_added;

    // The size the decoder opened with, written on the demuxer thread and
    // taken by the main thread on VL_EVENT_INITIAL_FRAME_SIZE.
    std::atomic<uint32_t> opened_size;

    struct vl_size frame_size;    // of the frame last taken for display
    struct vl_size content_size;  // the frame size after orientation

    // A content size change while fullscreen, maximized or minimized waits
    // for the window to become a plain window again.
    bool resize_pending;
    struct vl_size windowed_content_size;

    enum vl_orientation orientation;
    SDL_Rect rect;  // where the picture is drawn, in drawable pixels
    bool has_frame;
    bool fullscreen;
    bool maximized;
    bool minimized;

    struct AVFrame* frame;  // the frame being shown
};

struct vl_screen_params {
    struct vl_controller* controller;  // null without control
    struct vl_file_pusher* fp;
    struct vl_key_processor* kp;
    struct vl_mouse_processor* mp;

    bool forward_all_clicks;
    bool legacy_paste;
    bool clipboard_autosync;
    const struct vl_shortcut_mods* shortcut_mods;

    const char* window_title;
    bool always_on_top;

    int16_t window_x;  // VL_WINDOW_POSITION_UNDEFINED: centred
    int16_t window_y;
    uint16_t window_width;  // 0: automatic
    uint16_t window_height;

    bool window_borderless;

    enum vl_orientation orientation;
    bool mipmaps;

    bool fullscreen;
    bool start_fps_counter;
};

// The screen of the running mirroring run (null when none); the control
// channel clamps touches to its frame size.
extern struct vl_screen* vl_screen_current;

// Initialises the screen (the window stays hidden until the first frame),
// scales the renderer by the app's screen scale and makes it the current one.
bool vl_screen_init(struct vl_screen* screen, const struct vl_screen_params* params);
bool vl_screen_init_orig(struct vl_screen* screen, const struct vl_screen_params* params);

void vl_screen_hide_window(struct vl_screen* screen);
void vl_screen_interrupt(struct vl_screen* screen);
void vl_screen_join(struct vl_screen* screen);
void vl_screen_destroy(struct vl_screen* screen);

// The run's event loop gives the screen every event it does not handle
// itself; false ends the run with a failure.
bool vl_screen_dispatch_event(struct vl_screen* screen, const SDL_Event* event);
bool vl_screen_handle_event(struct vl_screen* screen, const SDL_Event* event);

// The input manager's shortcuts.
void vl_screen_set_orientation(struct vl_screen* screen, enum vl_orientation orientation);
void vl_screen_switch_fullscreen(struct vl_screen* screen);
void vl_screen_resize_to_fit(struct vl_screen* screen);
void vl_screen_resize_to_pixel_perfect(struct vl_screen* screen);

// Coordinates for the input manager.
struct vl_point vl_screen_convert_window_to_frame_coords(struct vl_screen* screen, int32_t x, int32_t y);
struct vl_point vl_screen_convert_drawable_to_frame_coords(struct vl_screen* screen, int32_t x, int32_t y);
void vl_screen_hidpi_scale_coords(struct vl_screen* screen, int32_t* x, int32_t* y);

// The size of the frame last taken for display (0x0 before the first).
struct vl_size vl_screen_get_frame_size(struct vl_screen* screen);

// Takes the newest frame into `dst`; with hardware decoding on, hands it to
// the app's display hook, which then is the only one to show it.
void vl_screen_consume_frame(struct vl_frame_buffer* fb, struct AVFrame* dst);
