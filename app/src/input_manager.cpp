/*
 * Turns SDL events into shortcuts, clipboard requests, file pushes, and key, text, mouse and touch
 * events for the key and mouse processors, all dispatched from vl_input_manager_handle_event. Each
 * key press that is acted on is recorded in the held table with the way it went: handed to the key
 * processor, or run as a shortcut along with any device key that shortcut injected down. The
 * press's auto-repeats and its release then follow that record, not the modifiers of the moment. A
 * press whose modifiers match a configured shortcut set never reaches the key processor. Mouse,
 * wheel and touch events go on to the functions of input_mouse.h, and vl_input_manager_init must
 * run before any event.
 */
#include "input_manager.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL_keyboard.h>

#include "android/input.h"
#include "android/keycodes.h"
#include "device_requests.h"
#include "fps_counter.h"
#include "input_mouse.h"
#include "orientation.h"
#include "screen.h"
#include "util/log.h"

// The modifier bits that decide whether a key is a shortcut.
#define SHORTCUT_MOD_BITS (KMOD_CTRL | KMOD_ALT | KMOD_GUI)

// Maps each of the six left and right shortcut modifier bits onto its SDL counterpart; any other
// bit is dropped.
static unsigned to_sdl_mod(uint32_t shortcut_mod) {
    unsigned sdl_mod = 0;
    if (shortcut_mod & VL_SHORTCUT_MOD_LCTRL) {
        sdl_mod |= KMOD_LCTRL;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_RCTRL) {
        sdl_mod |= KMOD_RCTRL;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_LALT) {
        sdl_mod |= KMOD_LALT;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_RALT) {
        sdl_mod |= KMOD_RALT;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_LSUPER) {
        sdl_mod |= KMOD_LGUI;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_RSUPER) {
        sdl_mod |= KMOD_RGUI;
    }
    return sdl_mod;
}

// A modifier state is a shortcut only when its Ctrl, Alt and GUI bits equal one configured set
// exactly; Shift, Num Lock and Caps Lock are masked out first. Example: with the set LCtrl,
// LCtrl+Shift matches (Shift then picks the variant in process_shortcut), but LCtrl+RCtrl does
// not. With no configured set, nothing is a shortcut.
static bool is_shortcut_mod(const struct vl_input_manager *im, uint16_t sdl_mod) {
    unsigned mod = sdl_mod & SHORTCUT_MOD_BITS;
    for (unsigned i = 0; i < im->sdl_shortcut_mods.count; ++i) {
        if (im->sdl_shortcut_mods.data[i] == mod) {
            return true;
        }
    }
    return false;
}

// The params' pointers are stored as given, not owned. A null shortcut_mods means no shortcut
// sets, and more than VL_MAX_SHORTCUT_MODS sets trips the assert that guards the fixed-size array.
void vl_input_manager_init(struct vl_input_manager *im, const struct vl_input_manager_params *params) {
    im->controller = params->controller;
    im->fp = params->fp;
    im->screen = params->screen;
    im->kp = params->kp;
    im->mp = params->mp;

    im->forward_all_clicks = params->forward_all_clicks;
    im->legacy_paste = params->legacy_paste;
    im->clipboard_autosync = params->clipboard_autosync;

    const struct vl_shortcut_mods *shortcut_mods = params->shortcut_mods;
    unsigned count = shortcut_mods ? shortcut_mods->count : 0;
    assert(count <= VL_MAX_SHORTCUT_MODS);
    for (unsigned i = 0; i < count; ++i) {
        im->sdl_shortcut_mods.data[i] = to_sdl_mod(shortcut_mods->data[i]);
    }
    im->sdl_shortcut_mods.count = count;

    im->vfinger_down = false;
    im->vfinger_invert_x = false;
    im->vfinger_invert_y = false;

    // Starts with no previous press, so the first key pressed gets key_repeat 0.
    im->key_repeat = 0;
    im->last_keycode = SDLK_UNKNOWN;
    im->last_mod = 0;
    vl_held_keys_init(&im->held);

    im->next_sequence = 1; // 0 is reserved for "no acknowledgement"
}

// The new orientation is derived from the current one by vl_orientation_apply, so each shortcut
// acts on the result of the one before. Without a screen it does nothing.
static void apply_orientation_transform(struct vl_input_manager *im, enum vl_orientation transform) {
    struct vl_screen *screen = im->screen;
    if (!screen) {
        return;
    }
    enum vl_orientation new_orientation = vl_orientation_apply(screen->orientation, transform);
    vl_screen_set_orientation(screen, new_orientation);
}

// Toggles the counter. Callers check that a screen exists, since the screen is dereferenced here.
static void switch_fps_counter_state(struct vl_input_manager *im) {
    struct vl_fps_counter *fps_counter = &im->screen->fps_counter;
    if (vl_fps_counter_is_started(fps_counter)) {
        vl_fps_counter_stop(fps_counter);
    } else {
        vl_fps_counter_start(fps_counter);
        // A failure to start is logged by the counter.
    }
}

// What a held key's press did, kept until its release so that the release
// goes the same way whatever the modifiers are by then: handed to the key
// processor, or a shortcut with the device key it injected down
// (AKEYCODE_UNKNOWN when none).
#define HELD_BY_PROCESSOR (-1)

// Names the injected key for the request's log message; any other key is logged as "keycode".
static const char *shortcut_key_name(enum android_keycode keycode) {
    switch (keycode) {
        case AKEYCODE_HOME:
            return "HOME";
        case AKEYCODE_BACK:
            return "BACK";
        case AKEYCODE_APP_SWITCH:
            return "APP_SWITCH";
        case AKEYCODE_MENU:
            return "MENU";
        case AKEYCODE_POWER:
            return "POWER";
        case AKEYCODE_VOLUME_UP:
            return "VOLUME_UP";
        case AKEYCODE_VOLUME_DOWN:
            return "VOLUME_DOWN";
        default:
            return "keycode";
    }
}

// Returns the key only when the request was queued. A failed request yields AKEYCODE_UNKNOWN, so
// the held table records an injected down, and the release later injects its up, only for a down
// that went out.
static enum android_keycode inject_shortcut_key(struct vl_input_manager *im, enum android_keycode keycode,
                                                enum android_keyevent_action action) {
    if (!vl_request_inject_keycode(im->controller, keycode, action, shortcut_key_name(keycode))) {
        return AKEYCODE_UNKNOWN;
    }
    return keycode;
}

// Runs the shortcut for a key pressed (not an auto-repeat) with a shortcut
// modifier state; such a key never reaches the device as a key. Returns the
// device key it injected down (AKEYCODE_UNKNOWN when none): the key's
// release injects its up, and its auto-repeats the volume keys' repeats.
static enum android_keycode process_shortcut(struct vl_input_manager *im, const SDL_KeyboardEvent *event) {
    SDL_Keycode keycode = event->keysym.sym;
    bool shift = event->keysym.mod & KMOD_SHIFT;
    // Each capability is the presence of its component: a controller, a key processor, a screen.
    // Most device-key shortcuts below also need the key processor and do nothing when Shift is on.
    bool control = im->controller;
    bool kp = im->kp;
    bool screen = im->screen;
    const enum android_keyevent_action down = AKEY_EVENT_ACTION_DOWN;

    switch (keycode) {
        case SDLK_h:
            return kp && !shift ? inject_shortcut_key(im, AKEYCODE_HOME, down) : AKEYCODE_UNKNOWN;
        case SDLK_b:
        case SDLK_BACKSPACE:
            return kp && !shift ? inject_shortcut_key(im, AKEYCODE_BACK, down) : AKEYCODE_UNKNOWN;
        case SDLK_s:
            return kp && !shift ? inject_shortcut_key(im, AKEYCODE_APP_SWITCH, down) : AKEYCODE_UNKNOWN;
        case SDLK_m:
            return kp && !shift ? inject_shortcut_key(im, AKEYCODE_MENU, down) : AKEYCODE_UNKNOWN;
        case SDLK_p:
            return kp && !shift ? inject_shortcut_key(im, AKEYCODE_POWER, down) : AKEYCODE_UNKNOWN;
        case SDLK_o:
            // With Shift the device screen is turned back on; without it the screen is turned off.
            if (control) {
                vl_request_screen_power_mode(im->controller, shift ? VL_SCREEN_POWER_MODE_NORMAL : VL_SCREEN_POWER_MODE_OFF);
            }
            break;
        case SDLK_UP:
        case SDLK_DOWN:
            // Shift+Up and Shift+Down both flip by 180 degrees. Without Shift they are the volume
            // keys, whose injected down is returned to the caller.
            if (shift) {
                apply_orientation_transform(im, VL_ORIENTATION_FLIP_180);
            } else if (kp) {
                return inject_shortcut_key(im, keycode == SDLK_UP ? AKEYCODE_VOLUME_UP : AKEYCODE_VOLUME_DOWN, down);
            }
            break;
        case SDLK_LEFT:
            // Left and Right rotate by 270 and 90 degrees; with Shift, either one applies
            // VL_ORIENTATION_FLIP_0.
            apply_orientation_transform(im, shift ? VL_ORIENTATION_FLIP_0 : VL_ORIENTATION_270);
            break;
        case SDLK_RIGHT:
            apply_orientation_transform(im, shift ? VL_ORIENTATION_FLIP_0 : VL_ORIENTATION_90);
            break;
        case SDLK_c:
            if (kp && !shift) {
                vl_request_get_clipboard(im->controller, VL_COPY_KEY_COPY);
            }
            break;
        case SDLK_x:
            if (kp && !shift) {
                vl_request_get_clipboard(im->controller, VL_COPY_KEY_CUT);
            }
            break;
        case SDLK_v:
            if (kp) {
                // Shift, or legacy paste, asks the device to paste the clipboard. Otherwise the
                // computer's clipboard is sent with its flag set and sequence 0, since no key
                // waits on it.
                if (shift || im->legacy_paste) {
                    vl_request_paste_clipboard(im->controller);
                } else {
                    vl_request_set_clipboard(im->controller, true, 0);
                }
            }
            break;
        case SDLK_f:
            if (screen && !shift) {
                vl_screen_switch_fullscreen(im->screen);
            }
            break;
        case SDLK_w:
            if (screen && !shift) {
                vl_screen_resize_to_fit(im->screen);
            }
            break;
        case SDLK_g:
            if (screen && !shift) {
                vl_screen_resize_to_pixel_perfect(im->screen);
            }
            break;
        case SDLK_i:
            if (screen && !shift) {
                switch_fps_counter_state(im);
            }
            break;
        case SDLK_n:
            // key_repeat is 0 on a first press and 1 on an immediate second press of the same key
            // with the same modifiers. The second press takes the settings branch, and Shift+N
            // collapses the panels.
            if (control) {
                if (shift) {
                    vl_request_simple(im->controller, VL_CTRL_COLLAPSE_PANELS, "Could not request 'collapse notification panel'");
                } else if (im->key_repeat) {
                    // Pressed again: the settings below the notifications.
                    vl_request_simple(im->controller, VL_CTRL_EXPAND_SETTINGS_PANEL, "Could not request 'expand settings panel'");
                } else {
                    vl_request_simple(im->controller, VL_CTRL_EXPAND_NOTIFICATION_PANEL,
                                "Could not request 'expand notification panel'");
                }
            }
            break;
        case SDLK_r:
            if (control && !shift) {
                vl_request_simple(im->controller, VL_CTRL_ROTATE_DEVICE, "Could not request device rotation");
            }
            break;
        case SDLK_k:
            // Only for a key processor flagged hid.
            if (control && !shift && kp && im->kp->hid) {
                vl_request_simple(im->controller, VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS,
                            "Could not request opening hard keyboard settings");
            }
            break;
        default:
            break;
    }
    return AKEYCODE_UNKNOWN;
}

// ack_to_wait 0 means the processor waits for no clipboard acknowledgement.
static void hand_to_processor(struct vl_input_manager *im, enum vl_action action, SDL_Keycode keycode,
                              SDL_Scancode scancode, uint16_t mod, bool repeat, uint64_t ack_to_wait) {
    struct vl_key_event evt;
    evt.action = action;
    evt.keycode = keycode;
    evt.scancode = scancode;
    evt.mods_state = mod;
    evt.repeat = repeat;
    im->kp->ops->process_key(im->kp, &evt, ack_to_wait);
}

// The release of a key whose press went the way `key` tells.
static void release_held(struct vl_input_manager *im, const struct vl_held_key *key, uint16_t mod) {
    // The up goes to the processor with the modifiers of the moment. A shortcut that injected
    // nothing (AKEYCODE_UNKNOWN) needs nothing on release.
    if (key->value == HELD_BY_PROCESSOR) {
        if (im->kp) {
            hand_to_processor(im, VL_ACTION_UP, key->keycode, key->scancode, mod, false, 0);
        }
    } else if (key->value != AKEYCODE_UNKNOWN) {
        inject_shortcut_key(im, (enum android_keycode) key->value, AKEY_EVENT_ACTION_UP);
    }
}

static void process_key(struct vl_input_manager *im, const SDL_KeyboardEvent *event) {
    SDL_Keycode keycode = event->keysym.sym;
    SDL_Scancode scancode = event->keysym.scancode;
    uint16_t mod = event->keysym.mod;
    bool down = event->type == SDL_KEYDOWN;
    bool repeat = event->repeat;

    // Only a fresh press updates the count. A release in between does not reset it, so Ctrl+N,
    // release, Ctrl+N counts 0 then 1, while any other key or modifier state restarts the count at
    // 0.
    if (down && !repeat) {
        if (keycode == im->last_keycode && mod == im->last_mod) {
            ++im->key_repeat;
        } else {
            im->key_repeat = 0;
            im->last_keycode = keycode;
            im->last_mod = mod;
        }
    }

    // A release, and an auto-repeat, go the way the press went: the
    // modifiers may have changed since (Ctrl let go before the letter).
    // One whose press was not seen here (pressed before the window had the
    // keyboard) goes nowhere.
    if (!down) {
        struct vl_held_key key;
        if (vl_held_keys_take(&im->held, scancode, keycode, &key)) {
            release_held(im, &key, mod);
        }
        return;
    }
    if (repeat) {
        struct vl_held_key *key = vl_held_keys_find(&im->held, scancode, keycode);
        if (!key) {
            return;
        }
        // The processor gets the repeat flagged as one. Of the shortcuts, only the volume keys act
        // on auto-repeats; the others ignore them.
        if (key->value == HELD_BY_PROCESSOR) {
            if (im->kp) {
                hand_to_processor(im, VL_ACTION_DOWN, keycode, scancode, mod, true, 0);
            }
        } else if (key->value == AKEYCODE_VOLUME_UP || key->value == AKEYCODE_VOLUME_DOWN) {
            // Held volume keys keep changing the volume.
            inject_shortcut_key(im, (enum android_keycode) key->value, AKEY_EVENT_ACTION_DOWN);
        }
        return;
    }

    struct vl_held_key earlier;
    if (vl_held_keys_take(&im->held, scancode, keycode, &earlier)) {
        // Pressed again without a release seen between: end the first press.
        release_held(im, &earlier, mod);
    }

    if (is_shortcut_mod(im, mod)) {
        // The slot is taken before the shortcut runs, so any device key it injects down is sure of
        // a place for its up. When the table is full, the shortcut does not run at all.
        if (!vl_held_keys_add(&im->held, scancode, keycode, AKEYCODE_UNKNOWN)) {
            LOGW("Too many keys held: key ignored");
            return;
        }
        enum android_keycode injected = process_shortcut(im, event);
        // Fills the slot added above with the shortcut's result, which is AKEYCODE_UNKNOWN when
        // nothing was injected.
        vl_held_keys_find(&im->held, scancode, keycode)->value = injected;
        return;
    }

    // Without a key processor a plain key is not recorded, so its auto-repeats and release are
    // dropped too.
    if (!im->kp) {
        return;
    }
    if (!vl_held_keys_add(&im->held, scancode, keycode, HELD_BY_PROCESSOR)) {
        LOGW("Too many keys held: key ignored");
        return;
    }

    // Ctrl+V without Shift, under clipboard autosync, first sends the computer's clipboard. With
    // legacy paste it only asks the device to paste, and the key itself is not handed on.
    uint64_t ack_to_wait = 0;
    bool ctrl = mod & KMOD_CTRL;
    bool shift = mod & KMOD_SHIFT;
    bool is_ctrl_v = ctrl && !shift && keycode == SDLK_v;
    if (im->clipboard_autosync && is_ctrl_v) {
        if (im->legacy_paste) {
            vl_request_paste_clipboard(im->controller);
            return;
        }

        // The device must hold the computer's clipboard before it sees the
        // paste key.
        uint64_t sequence = im->kp->async_paste ? im->next_sequence : 0;
        // With async_paste the clipboard carries a fresh sequence and the key waits for its
        // acknowledgement. Example: next_sequence 1 sends the clipboard with 1, the key gets
        // ack_to_wait 1, and next_sequence becomes 2. Without async_paste the sequence is 0 and
        // nothing is awaited.
        if (!vl_request_set_clipboard(im->controller, false, sequence)) {
            LOGW("Clipboard could not be synchronized, Ctrl+v not injected");
            return;
        }
        if (im->kp->async_paste) {
            ack_to_wait = sequence;
            ++im->next_sequence;
        }
    }

    hand_to_processor(im, VL_ACTION_DOWN, keycode, scancode, mod, false, ack_to_wait);
}

// Each key is removed from the table before its release is sent. The modifiers are read once from
// SDL, so every release carries the same state, and the table is empty afterwards.
void vl_input_manager_release_keys(struct vl_input_manager *im) {
    // The last pressed goes up first, as fingers leave a chord.
    uint16_t mod = SDL_GetModState();
    while (im->held.count) {
        struct vl_held_key key = im->held.keys[im->held.count - 1];
        --im->held.count;
        release_held(im, &key, mod);
    }
}

static void process_text(struct vl_input_manager *im, const SDL_TextInputEvent *event) {
    // Text is dropped when the processor has no text operation.
    if (!im->kp->ops->process_text) {
        return;
    }
    // A text event carries no modifiers, so the current SDL modifier state decides whether the
    // text came from a shortcut key.
    if (is_shortcut_mod(im, SDL_GetModState())) {
        // The text of a shortcut key belongs to the shortcut.
        return;
    }
    struct vl_text_event evt;
    evt.text = event->text;
    im->kp->ops->process_text(im->kp, &evt);
}

// Examples: "game.apk" is installed; "game.APK", "apk" (no dot) and "x.apk.zip" (last dot gives
// ".zip") are pushed.
static bool is_apk(const char *file) {
    // Only the exact lower-case extension, from the last dot.
    const char *ext = strrchr(file, '.');
    return ext && !strcmp(ext, ".apk");
}

static void process_file(struct vl_input_manager *im, const SDL_DropEvent *event) {
    // SDL's string is copied with strdup so whoever ends up owning the copy can release it with
    // free. SDL's own string is freed with SDL_free at once, on every path.
    char *file = event->file ? strdup(event->file) : NULL;
    SDL_free(event->file);
    if (!file) {
        LOG_OOM();
        return;
    }
    // Without a file pusher the copy is freed and the drop is ignored.
    if (!im->fp) {
        free(file);
        return;
    }

    enum vl_file_pusher_action action = is_apk(file) ? VL_FILE_PUSHER_ACTION_INSTALL : VL_FILE_PUSHER_ACTION_PUSH;
    // On success the file pusher keeps the copy; only a refused request frees it here.
    if (!vl_file_pusher_request(im->fp, action, file)) {
        free(file);
    }
}

// Mouse buttons go on without a mouse processor check, because the button shortcuts need none.
// Motion, wheel and touch need one, and text needs a key processor.
void vl_input_manager_handle_event(struct vl_input_manager *im, const SDL_Event *event) {
    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            process_key(im, &event->key);
            break;
        case SDL_TEXTINPUT:
            if (im->kp) {
                process_text(im, &event->text);
            }
            break;
        case SDL_MOUSEMOTION:
            if (im->mp) {
                vl_input_manager_process_mouse_motion(im, &event->motion);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            vl_input_manager_process_mouse_button(im, &event->button);
            break;
        case SDL_MOUSEWHEEL:
            if (im->mp) {
                vl_input_manager_process_mouse_wheel(im, &event->wheel);
            }
            break;
        case SDL_FINGERMOTION:
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
            if (im->mp) {
                vl_input_manager_process_touch(im, &event->tfinger);
            }
            break;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // Its releases will go to another window: the device must
                // not be left holding the keys.
                vl_input_manager_release_keys(im);
            }
            break;
        case SDL_DROPFILE:
            if (im->controller) {
                process_file(im, &event->drop);
            } else {
                // Nobody takes the name over: SDL's copy is ours to free.
                SDL_free(event->drop.file);
            }
            break;
        default:
            break;
    }
}
