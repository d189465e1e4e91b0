#ifndef VL_INPUT_EVENTS_H
#define VL_INPUT_EVENTS_H

#include <cstdint>

#include <SDL2/SDL_keycode.h>

#include "coords.h"

// Client-level input events: what the input manager makes of SDL's events
// before a key or mouse processor turns them into control messages.

enum vl_action {
    VL_ACTION_DOWN = 0,
    VL_ACTION_UP = 1,
};

enum vl_touch_action {
    VL_TOUCH_ACTION_MOVE = 0,
    VL_TOUCH_ACTION_DOWN = 1,
    VL_TOUCH_ACTION_UP = 2,
};

// Bits of a mouse buttons state; the same layout as SDL's button masks.
enum vl_mouse_button {
    VL_MOUSE_BUTTON_UNKNOWN = 0,
    VL_MOUSE_BUTTON_LEFT = 1 << 0,
    VL_MOUSE_BUTTON_MIDDLE = 1 << 1,
    VL_MOUSE_BUTTON_RIGHT = 1 << 2,
    VL_MOUSE_BUTTON_X1 = 1 << 3,
    VL_MOUSE_BUTTON_X2 = 1 << 4,
};

struct vl_key_event {
    enum vl_action action;
    SDL_Keycode keycode;
    SDL_Scancode scancode;
    uint16_t mods_state; // SDL key modifiers
    bool repeat;         // SDL's auto-repeat
};

struct vl_text_event {
    const char *text; // borrowed from the SDL event
};

struct vl_mouse_motion_event {
    struct vl_position position;
    uint64_t pointer_id;
    int32_t xrel;
    int32_t yrel;
    uint8_t buttons_state; // vl_mouse_button bits
};

struct vl_mouse_click_event {
    struct vl_position position;
    enum vl_action action;
    enum vl_mouse_button button;
    uint64_t pointer_id;
    uint8_t buttons_state; // vl_mouse_button bits
};

struct vl_mouse_scroll_event {
    struct vl_position position;
    float hscroll; // -1.0 to 1.0
    float vscroll; // -1.0 to 1.0
    uint8_t buttons_state; // vl_mouse_button bits
};

struct vl_touch_event {
    struct vl_position position;
    enum vl_touch_action action;
    uint64_t pointer_id; // SDL's finger id
    float pressure;
};

#endif
