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

static bool is_shortcut_mod(const struct vl_input_manager *im, uint16_t sdl_mod) {
    unsigned mod = sdl_mod & SHORTCUT_MOD_BITS;
    for (unsigned i = 0; i < im->sdl_shortcut_mods.count; ++i) {
        if (im->sdl_shortcut_mods.data[i] == mod) {
            return true;
        }
    }
    return false;
}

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

    im->key_repeat = 0;
    im->last_keycode = SDLK_UNKNOWN;
    im->last_mod = 0;

    im->next_sequence = 1; // 0 is reserved for "no acknowledgement"
}

static void apply_orientation_transform(struct vl_input_manager *im, enum vl_orientation transform) {
    struct vl_screen *screen = im->screen;
    if (!screen) {
        return;
    }
    enum vl_orientation new_orientation = vl_orientation_apply(screen->orientation, transform);
    vl_screen_set_orientation(screen, new_orientation);
}

static void switch_fps_counter_state(struct vl_input_manager *im) {
    struct vl_fps_counter *fps_counter = &im->screen->fps_counter;
    if (vl_fps_counter_is_started(fps_counter)) {
        vl_fps_counter_stop(fps_counter);
    } else {
        vl_fps_counter_start(fps_counter);
        // A failure to start is logged by the counter.
    }
}

// Runs the shortcut for a key pressed or released with a shortcut modifier
// state; such a key never reaches the device as a key.
static void process_shortcut(struct vl_input_manager *im, const SDL_KeyboardEvent *event) {
    SDL_Keycode keycode = event->keysym.sym;
    bool shift = event->keysym.mod & KMOD_SHIFT;
    bool down = event->type == SDL_KEYDOWN;
    bool repeat = event->repeat;
    bool control = im->controller;
    bool kp = im->kp;
    bool screen = im->screen;
    enum android_keyevent_action action = down ? AKEY_EVENT_ACTION_DOWN : AKEY_EVENT_ACTION_UP;

    switch (keycode) {
        case SDLK_h:
            if (kp && !shift && !repeat) {
                vl_request_inject_keycode(im->controller, AKEYCODE_HOME, action, "HOME");
            }
            return;
        case SDLK_b:
        case SDLK_BACKSPACE:
            if (kp && !shift && !repeat) {
                vl_request_inject_keycode(im->controller, AKEYCODE_BACK, action, "BACK");
            }
            return;
        case SDLK_s:
            if (kp && !shift && !repeat) {
                vl_request_inject_keycode(im->controller, AKEYCODE_APP_SWITCH, action, "APP_SWITCH");
            }
            return;
        case SDLK_m:
            if (kp && !shift && !repeat) {
                vl_request_inject_keycode(im->controller, AKEYCODE_MENU, action, "MENU");
            }
            return;
        case SDLK_p:
            if (kp && !shift && !repeat) {
                vl_request_inject_keycode(im->controller, AKEYCODE_POWER, action, "POWER");
            }
            return;
        case SDLK_o:
            if (control && down && !repeat) {
                vl_request_screen_power_mode(im->controller, shift ? VL_SCREEN_POWER_MODE_NORMAL : VL_SCREEN_POWER_MODE_OFF);
            }
            return;
        case SDLK_UP:
        case SDLK_DOWN:
            if (shift) {
                if (down && !repeat) {
                    apply_orientation_transform(im, VL_ORIENTATION_FLIP_180);
                }
            } else if (kp) {
                // Held volume keys keep changing the volume.
                if (keycode == SDLK_UP) {
                    vl_request_inject_keycode(im->controller, AKEYCODE_VOLUME_UP, action, "VOLUME_UP");
                } else {
                    vl_request_inject_keycode(im->controller, AKEYCODE_VOLUME_DOWN, action, "VOLUME_DOWN");
                }
            }
            return;
        case SDLK_LEFT:
            if (down && !repeat) {
                apply_orientation_transform(im, shift ? VL_ORIENTATION_FLIP_0 : VL_ORIENTATION_270);
            }
            return;
        case SDLK_RIGHT:
            if (down && !repeat) {
                apply_orientation_transform(im, shift ? VL_ORIENTATION_FLIP_0 : VL_ORIENTATION_90);
            }
            return;
        case SDLK_c:
            if (kp && !shift && down && !repeat) {
                vl_request_get_clipboard(im->controller, VL_COPY_KEY_COPY);
            }
            return;
        case SDLK_x:
            if (kp && !shift && down && !repeat) {
                vl_request_get_clipboard(im->controller, VL_COPY_KEY_CUT);
            }
            return;
        case SDLK_v:
            if (kp && down && !repeat) {
                if (shift || im->legacy_paste) {
                    vl_request_paste_clipboard(im->controller);
                } else {
                    vl_request_set_clipboard(im->controller, true, 0);
                }
            }
            return;
        case SDLK_f:
            if (screen && !shift && down && !repeat) {
                vl_screen_switch_fullscreen(im->screen);
            }
            return;
        case SDLK_w:
            if (screen && !shift && down && !repeat) {
                vl_screen_resize_to_fit(im->screen);
            }
            return;
        case SDLK_g:
            if (screen && !shift && down && !repeat) {
                vl_screen_resize_to_pixel_perfect(im->screen);
            }
            return;
        case SDLK_i:
            if (screen && !shift && down && !repeat) {
                switch_fps_counter_state(im);
            }
            return;
        case SDLK_n:
            if (control && down && !repeat) {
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
            return;
        case SDLK_r:
            if (control && !shift && down && !repeat) {
                vl_request_simple(im->controller, VL_CTRL_ROTATE_DEVICE, "Could not request device rotation");
            }
            return;
        case SDLK_k:
            if (control && !shift && down && !repeat && kp && im->kp->hid) {
                vl_request_simple(im->controller, VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS,
                            "Could not request opening hard keyboard settings");
            }
            return;
        default:
            return;
    }
}

static void process_key(struct vl_input_manager *im, const SDL_KeyboardEvent *event) {
    SDL_Keycode keycode = event->keysym.sym;
    uint16_t mod = event->keysym.mod;
    bool down = event->type == SDL_KEYDOWN;
    bool repeat = event->repeat;

    if (down && !repeat) {
        if (keycode == im->last_keycode && mod == im->last_mod) {
            ++im->key_repeat;
        } else {
            im->key_repeat = 0;
            im->last_keycode = keycode;
            im->last_mod = mod;
        }
    }

    if (is_shortcut_mod(im, mod)) {
        process_shortcut(im, event);
        return;
    }

    if (!im->kp) {
        return;
    }

    uint64_t ack_to_wait = 0;
    bool ctrl = mod & KMOD_CTRL;
    bool shift = mod & KMOD_SHIFT;
    bool is_ctrl_v = ctrl && !shift && keycode == SDLK_v && down && !repeat;
    if (im->clipboard_autosync && is_ctrl_v) {
        if (im->legacy_paste) {
            vl_request_paste_clipboard(im->controller);
            return;
        }

        // The device must hold the computer's clipboard before it sees the
        // paste key.
        uint64_t sequence = im->kp->async_paste ? im->next_sequence : 0;
        if (!vl_request_set_clipboard(im->controller, false, sequence)) {
            LOGW("Clipboard could not be synchronized, Ctrl+v not injected");
            return;
        }
        if (im->kp->async_paste) {
            ack_to_wait = sequence;
            ++im->next_sequence;
        }
    }

    struct vl_key_event evt;
    evt.action = down ? VL_ACTION_DOWN : VL_ACTION_UP;
    evt.keycode = keycode;
    evt.scancode = event->keysym.scancode;
    evt.mods_state = mod;
    evt.repeat = repeat;
    im->kp->ops->process_key(im->kp, &evt, ack_to_wait);
}

static void process_text(struct vl_input_manager *im, const SDL_TextInputEvent *event) {
    if (!im->kp->ops->process_text) {
        return;
    }
    if (is_shortcut_mod(im, SDL_GetModState())) {
        // The text of a shortcut key belongs to the shortcut.
        return;
    }
    struct vl_text_event evt;
    evt.text = event->text;
    im->kp->ops->process_text(im->kp, &evt);
}

static bool is_apk(const char *file) {
    // Only the exact lower-case extension, from the last dot.
    const char *ext = strrchr(file, '.');
    return ext && !strcmp(ext, ".apk");
}

static void process_file(struct vl_input_manager *im, const SDL_DropEvent *event) {
    char *file = event->file ? strdup(event->file) : NULL;
    SDL_free(event->file);
    if (!file) {
        LOG_OOM();
        return;
    }
    if (!im->fp) {
        free(file);
        return;
    }

    enum vl_file_pusher_action action = is_apk(file) ? VL_FILE_PUSHER_ACTION_INSTALL : VL_FILE_PUSHER_ACTION_PUSH;
    if (!vl_file_pusher_request(im->fp, action, file)) {
        free(file);
    }
}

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
