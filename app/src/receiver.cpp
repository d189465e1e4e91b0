#include "receiver.h"

#include <cassert>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL_clipboard.h>

#include "device_msg.h"
#include "events.h"
#include "util/log.h"

bool vl_receiver_init(struct vl_receiver *receiver, vl_socket control_socket) {
    if (!vl_mutex_init(&receiver->mutex)) {
        return false;
    }
    receiver->control_socket = control_socket;
    receiver->acksync = NULL;
    receiver->uhid_devices = NULL;
    return true;
}

void vl_receiver_destroy(struct vl_receiver *receiver) {
    vl_mutex_destroy(&receiver->mutex);
}

// X11 allows clipboard access from the main thread only: the text goes there
// inside an SDL event, which then owns it. Only the newest text matters, and a
// device may send them faster than the main thread takes them: a text still
// waiting is replaced, so that at most one is ever held.
static void post_device_clipboard(char *text) {
    vl_receiver_drop_pending_events();
    SDL_Event event;
    memset(&event, 0, sizeof(event));
    event.type = VL_EVENT_DEVICE_CLIPBOARD;
    event.user.data1 = text;
    if (SDL_PushEvent(&event) <= 0) {
        LOGW("Could not post device clipboard event: %s", SDL_GetError());
        free(text);
    }
}

bool vl_receiver_handle_event(const SDL_Event *event) {
    if (event->type != VL_EVENT_DEVICE_CLIPBOARD) {
        return false;
    }

    char *text = (char *) event->user.data1;
    char *current = SDL_GetClipboardText();
    bool unchanged = current && !strcmp(current, text);
    SDL_free(current);
    if (unchanged) {
        LOGD("Computer clipboard unchanged");
    } else {
        LOGI("Device clipboard copied");
        if (SDL_SetClipboardText(text)) {
            LOGW("Could not set clipboard text: %s", SDL_GetError());
        }
    }
    free(text);
    return true;
}

void vl_receiver_drop_pending_events(void) {
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, VL_EVENT_DEVICE_CLIPBOARD, VL_EVENT_DEVICE_CLIPBOARD) > 0) {
        free(event.user.data1);
    }
}

static void process_msg(struct vl_receiver *receiver, struct vl_device_msg *msg) {
    switch (msg->type) {
        case VL_DEVICE_MSG_CLIPBOARD:
            // The text changes hands: the event now owns it.
            post_device_clipboard(msg->clipboard.text);
            msg->clipboard.text = NULL;
            break;
        case VL_DEVICE_MSG_ACK_CLIPBOARD:
            LOGD("Ack device clipboard sequence=%" PRIu64, msg->ack_clipboard.sequence);
            if (receiver->acksync) {
                vl_acksync_ack(receiver->acksync, msg->ack_clipboard.sequence);
            } else {
                LOGE("Received unexpected ack");
            }
            break;
        case VL_DEVICE_MSG_UHID_OUTPUT:
            // No HID device in this client: consumed and dropped.
            break;
    }
}

// Returns the number of bytes consumed, or -1 on a malformed message.
static ssize_t process_msgs(struct vl_receiver *receiver, const uint8_t *buf, size_t len) {
    size_t head = 0;
    for (;;) {
        struct vl_device_msg msg;
        ssize_t r = vl_device_msg_deserialize(&buf[head], len - head, &msg);
        if (r == -1) {
            return -1;
        }
        if (r == 0) {
            return head;
        }

        process_msg(receiver, &msg);
        vl_device_msg_destroy(&msg);

        head += r;
        assert(head <= len);
        if (head == len) {
            return head;
        }
    }
}

static int run_receiver(void *data) {
    struct vl_receiver *receiver = (struct vl_receiver *) data;

    uint8_t *buf = (uint8_t *) malloc(VL_DEVICE_MSG_MAX_SIZE);
    if (!buf) {
        LOG_OOM();
        return 0;
    }
    size_t head = 0;

    for (;;) {
        assert(head < VL_DEVICE_MSG_MAX_SIZE);
        ssize_t r = vl_net_recv(receiver->control_socket, buf + head, VL_DEVICE_MSG_MAX_SIZE - head);
        if (r <= 0) {
            LOGD("Receiver stopped");
            break;
        }

        head += r;
        ssize_t consumed = process_msgs(receiver, buf, head);
        if (consumed == -1) {
            // A malformed message: the stream cannot be resynchronised.
            break;
        }

        if (consumed) {
            head -= consumed;
            memmove(buf, &buf[consumed], head);
        }
        if (head == VL_DEVICE_MSG_MAX_SIZE) {
            // A message larger than the buffer can never complete.
            LOGD("Receiver stopped");
            break;
        }
    }

    free(buf);
    return 0;
}

bool vl_receiver_start(struct vl_receiver *receiver) {
    LOGD("Starting receiver thread");

    bool ok = vl_thread_create(&receiver->thread, run_receiver, "vistle-receiver", receiver);
    if (!ok) {
        LOGE("Could not start receiver thread");
        return false;
    }
    return true;
}

void vl_receiver_join(struct vl_receiver *receiver) {
    vl_thread_join(&receiver->thread, NULL);
}
