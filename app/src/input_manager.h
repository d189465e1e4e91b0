#ifndef VL_INPUT_MANAGER_H
#define VL_INPUT_MANAGER_H

#include <cstdint>

#include <SDL2/SDL_events.h>

#include "controller.h"
#include "file_pusher.h"
#include "held_keys.h"
#include "options.h"
#include "trait/key_processor.h"
#include "trait/mouse_processor.h"

struct vl_screen;

// Turns the SDL input events that the screen passes on into shortcuts,
// clipboard synchronisation, virtual-finger gestures, dropped-file requests,
// and client input events for the key and mouse processors. Main thread only.
struct vl_input_manager {
    struct vl_controller *controller;   // null when control is off
    struct vl_file_pusher *fp;          // may be null
    struct vl_screen *screen;           // may be null
    struct vl_key_processor *kp;        // may be null
    struct vl_mouse_processor *mp;      // may be null

    bool forward_all_clicks;
    bool legacy_paste;
    bool clipboard_autosync;

    // The shortcut modifier sets, as SDL modifier masks.
    struct {
        unsigned data[VL_MAX_SHORTCUT_MODS];
        unsigned count;
    } sdl_shortcut_mods;

    // A second finger mirrored from the mouse, for pinch and tilt gestures.
    bool vfinger_down;
    bool vfinger_invert_x;
    bool vfinger_invert_y;

    // Consecutive presses of the same key with the same modifiers.
    unsigned key_repeat;
    SDL_Keycode last_keycode;
    uint16_t last_mod;

    // The keys pressed and not yet released, each with the way its press
    // went (shortcut or key processor): its release goes the same way.
    struct vl_held_keys held;

    uint64_t next_sequence; // clipboard sequence for an async paste
};

struct vl_input_manager_params {
    struct vl_controller *controller;
    struct vl_file_pusher *fp;
    struct vl_screen *screen;
    struct vl_key_processor *kp;
    struct vl_mouse_processor *mp;

    bool forward_all_clicks;
    bool legacy_paste;
    bool clipboard_autosync;
    const struct vl_shortcut_mods *shortcut_mods;
};

void vl_input_manager_init(struct vl_input_manager *im, const struct vl_input_manager_params *params);

// Also takes the screen window's events: losing the keyboard focus releases
// every held key (vl_input_manager_release_keys).
void vl_input_manager_handle_event(struct vl_input_manager *im, const SDL_Event *event);

// Releases every held key: each press that reached the device gets its up.
void vl_input_manager_release_keys(struct vl_input_manager *im);

#endif
