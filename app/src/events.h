#pragma once

// The run's own SDL event types. Other threads reach the main thread only by
// pushing one of these (SDL_PushEvent is thread-safe); all but one carry no
// payload.
#include <SDL2/SDL_events.h>

enum : Uint32 {
    // A new frame waits in the screen's frame buffer.
    VL_EVENT_FRAME_READY = 0x8000,
    // A media stream reached its end: the device went away.
    VL_EVENT_DEVICE_DISCONNECTED = 0x8001,
    VL_EVENT_SERVER_CONNECTION_FAILED = 0x8002,
    VL_EVENT_SERVER_CONNECTED = 0x8003,
    // 0x8004 is not used.
    VL_EVENT_DEMUXER_ERROR = 0x8005,
    VL_EVENT_RECORDER_ERROR = 0x8006,
    // The video decoder opened: the screen learns the first frame size.
    VL_EVENT_INITIAL_FRAME_SIZE = 0x8007,
    VL_EVENT_TIME_LIMIT_REACHED = 0x8008,
    // The device's clipboard text, for the main thread to set locally; the
    // one event with a payload: user.data1 owns the text (malloc'ed).
    VL_EVENT_DEVICE_CLIPBOARD = 0x8009,
};

// Pushes an event of `type`; a refused push is logged with `name` and
// otherwise ignored. Callable from any thread.
void vl_push_event(Uint32 type, const char* name);
