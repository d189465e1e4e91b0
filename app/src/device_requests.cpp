/*
 * Each function fills one control message and queues it with vl_controller_push_msg_clamped,
 * logging a warning when the queue refuses it. The two clipboard requests first read the local
 * clipboard through SDL and give the message a heap copy of its text. That copy is freed here only
 * when the push fails; once the message is queued, the queued message holds it. Only
 * vl_request_inject_keycode and vl_request_set_clipboard report a refusal to the caller.
 */
#include "device_requests.h"

#include <cstdlib>
#include <cstring>

#include <SDL2/SDL_clipboard.h>

#include "util/log.h"

bool vl_request_inject_keycode(struct vl_controller *controller, enum android_keycode keycode,
                               enum android_keyevent_action action, const char *name) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_KEYCODE;
    msg.inject_keycode.action = action;
    msg.inject_keycode.keycode = keycode;
    // Repeat 0 marks a single event rather than an auto-repeat, so a press and a later release
    // make one key stroke.
    msg.inject_keycode.repeat = 0;
    msg.inject_keycode.metastate = AMETA_NONE;

    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        LOGW("Could not request 'inject %s'", name);
        return false;
    }
    return true;
}

void vl_request_simple(struct vl_controller *controller, enum vl_control_message_type type, const char *warning) {
    struct vl_control_message msg;
    msg.type = type;
    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        LOGW("%s", warning);
    }
}

void vl_request_back_or_screen_on(struct vl_controller *controller, enum android_keyevent_action action) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_BACK_OR_SCREEN_ON;
    msg.back_or_screen_on.action = action;
    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        LOGW("Could not request 'press back or turn screen on'");
    }
}

void vl_request_get_clipboard(struct vl_controller *controller, enum vl_copy_key copy_key) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_GET_CLIPBOARD;
    msg.get_clipboard.copy_key = copy_key;
    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        LOGW("Could not request 'get device clipboard'");
    }
}

void vl_request_screen_power_mode(struct vl_controller *controller, enum vl_screen_power_mode mode) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_SET_SCREEN_POWER_MODE;
    msg.set_screen_power_mode.mode = mode;
    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        LOGW("Could not request 'set screen power mode'");
    }
}

// A copy of the local clipboard, or null (with a warning) when there is none
// to use.
static char *copy_local_clipboard(void) {
    char *text = SDL_GetClipboardText();
    if (!text) {
        LOGW("Could not get clipboard text: %s", SDL_GetError());
        return NULL;
    }
    // SDL's string must go back to SDL_free, so it is copied with strdup; the message's text can
    // then be released with plain free, as the refusal paths below do.
    char *copy = strdup(text);
    SDL_free(text);
    if (!copy) {
        LOGW("Could not strdup input text");
    }
    return copy;
}

void vl_request_paste_clipboard(struct vl_controller *controller) {
    char *copy = copy_local_clipboard();
    if (!copy) {
        return;
    }
    // An empty clipboard has nothing to type, so nothing is queued. vl_request_set_clipboard, by
    // contrast, sends an empty text as it is.
    if (!*copy) {
        free(copy);
        return;
    }

    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_TEXT;
    msg.inject_text.text = copy;
    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        // Freed only on refusal, because a queued message still points at the copy.
        free(copy);
        LOGW("Could not request 'paste clipboard'");
    }
}

bool vl_request_set_clipboard(struct vl_controller *controller, bool paste, uint64_t sequence) {
    char *copy = copy_local_clipboard();
    if (!copy) {
        return false;
    }

    struct vl_control_message msg;
    msg.type = VL_CTRL_SET_CLIPBOARD;
    msg.set_clipboard.sequence = sequence;
    msg.set_clipboard.text = copy;
    msg.set_clipboard.paste = paste;
    if (!vl_controller_push_msg_clamped(controller, &msg)) {
        // As in the paste request, the text is freed only when it never reached the queue.
        free(copy);
        LOGW("Could not request 'set device clipboard'");
        return false;
    }
    return true;
}
