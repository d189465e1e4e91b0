/*
 * Buffers control messages in a fixed ring guarded by a mutex and sends them from a writer thread.
 * Push copies the message struct into the ring and, when the ring goes from empty to non-empty,
 * signals the writer. The writer takes the oldest message out under the lock, then serializes and
 * sends it with the lock released. Init comes before configure and start. Stop only flags the
 * writer, join waits for both threads, and destroy frees whatever is still queued.
 */
#include "controller.h"

#include <cassert>
#include <cstdlib>

#include "screen.h"
#include "util/log.h"

bool vl_controller_init(struct vl_controller *controller, vl_socket control_socket) {
    controller->queue.cap = VL_CONTROL_MSG_QUEUE_MAX;
    controller->queue.origin = 0;
    controller->queue.size = 0;
    controller->serialize_buffer = NULL;
    controller->queue.data =
        (struct vl_control_message *) calloc(VL_CONTROL_MSG_QUEUE_MAX, sizeof(struct vl_control_message));
    if (!controller->queue.data) {
        LOG_OOM();
        return false;
    }

    controller->serialize_buffer = (uint8_t *) malloc(VL_CONTROL_MSG_MAX_SIZE);
    if (!controller->serialize_buffer) {
        LOG_OOM();
        goto error_free_queue;
    }

    if (!vl_receiver_init(&controller->receiver, control_socket)) {
        goto error_free_queue;
    }

    if (!vl_mutex_init(&controller->mutex)) {
        goto error_destroy_receiver;
    }

    if (!vl_cond_init(&controller->msg_cond)) {
        goto error_destroy_mutex;
    }

    controller->control_socket = control_socket;
    controller->stopped = false;
    return true;

// The labels undo the earlier steps in reverse order, and each one falls through to the labels
// below it.
error_destroy_mutex:
    vl_mutex_destroy(&controller->mutex);
error_destroy_receiver:
    vl_receiver_destroy(&controller->receiver);
error_free_queue:
    free(controller->serialize_buffer);
    free(controller->queue.data);
    return false;
}

void vl_controller_configure(struct vl_controller *controller, struct vl_acksync *acksync,
                             struct vl_uhid_devices *uhid_devices) {
    controller->receiver.acksync = acksync;
    controller->receiver.uhid_devices = uhid_devices;
}

void vl_controller_destroy(struct vl_controller *controller) {
    vl_cond_destroy(&controller->msg_cond);
    vl_mutex_destroy(&controller->mutex);

    // The mutex is already destroyed here, so this must run only once the writer thread has ended.
    // The walk starts at the oldest entry and wraps at cap, so each queued message frees its owned
    // text once.
    while (controller->queue.size) {
        struct vl_control_message *msg = &controller->queue.data[controller->queue.origin];
        vl_control_message_destroy(msg);
        controller->queue.origin = (controller->queue.origin + 1) % controller->queue.cap;
        --controller->queue.size;
    }
    free(controller->queue.data);
    free(controller->serialize_buffer);

    vl_receiver_destroy(&controller->receiver);
}

bool vl_controller_push_msg(struct vl_controller *controller, const struct vl_control_message *msg) {
    if (vl_log_get_level() == VL_LOG_LEVEL_VERBOSE) {
        vl_control_message_log(msg);
    }

    vl_mutex_lock(&controller->mutex);
    // A full ring refuses the message instead of blocking the caller.
    bool full = controller->queue.size == controller->queue.cap;
    if (!full) {
        // Only the change from empty to non-empty needs a signal. The writer waits only while the
        // ring is empty; otherwise it keeps looping over the queue without waiting.
        bool was_empty = controller->queue.size == 0;
        // This is the slot after the newest entry, wrapping at cap: with cap 64, origin 62 and
        // size 3, the message goes to (62 + 3) % 64 = 1.
        size_t index = (controller->queue.origin + controller->queue.size) % controller->queue.cap;
        // This is a shallow struct copy: the text pointer is shared with the caller's message, and
        // ownership passes to the queue.
        controller->queue.data[index] = *msg;
        ++controller->queue.size;
        if (was_empty) {
            vl_cond_signal(&controller->msg_cond);
        }
    }
    vl_mutex_unlock(&controller->mutex);
    return !full;
}

bool vl_controller_push_msg_clamped(struct vl_controller *controller, const struct vl_control_message *msg) {
    if (msg->type != VL_CTRL_INJECT_TOUCH) {
        return vl_controller_push_msg(controller, msg);
    }

    // Where a finger touches can reveal what is typed on the device (a PIN
    // pad): positions are logged at verbose level only.
    struct vl_control_message clamped = *msg;
    struct vl_point *point = &clamped.inject_touch.position.point;
    LOGV("Touch: %d, %d", (int) point->x, (int) point->y);
    // Negative coordinates go to 0. When a screen is current, coordinates past the frame go to its
    // width or height, so for a 1080x1920 frame (-5, 2000) becomes (0, 1920).
    if (point->x < 0) {
        point->x = 0;
    }
    if (point->y < 0) {
        point->y = 0;
    }
    LOGV("Touch(adjust): %d, %d", (int) point->x, (int) point->y);

    // Without a current screen, only the lower bound is applied.
    struct vl_screen *screen = vl_screen_current;
    if (screen) {
        struct vl_size frame_size = vl_screen_get_frame_size(screen);
        if (point->x > frame_size.width) {
            point->x = frame_size.width;
        }
        if (point->y > frame_size.height) {
            point->y = frame_size.height;
        }
        LOGV("Touch(screen): %d, %d", (int) point->x, (int) point->y);
    }

    return vl_controller_push_msg(controller, &clamped);
}

static bool process_msg(struct vl_controller *controller, const struct vl_control_message *msg) {
    // A serialization failure returns false, which ends the writer thread just like a send error.
    size_t length = vl_control_message_serialize(msg, controller->serialize_buffer);
    if (!length) {
        return false;
    }
    ssize_t w = vl_net_send_all(controller->control_socket, controller->serialize_buffer, length);
    // A partial write counts as a failure.
    return w >= 0 && (size_t) w == length;
}

static int run_controller(void *data) {
    struct vl_controller *controller = (struct vl_controller *) data;

    for (;;) {
        vl_mutex_lock(&controller->mutex);
        // The loop guards against spurious wakeups, and stop wakes it even when the ring is empty.
        while (!controller->stopped && !controller->queue.size) {
            vl_cond_wait(&controller->msg_cond, &controller->mutex);
        }
        if (controller->stopped) {
            // Messages still queued are destroyed by vl_controller_destroy.
            vl_mutex_unlock(&controller->mutex);
            break;
        }
        // The message is copied out and its slot freed under the lock, so the socket write below
        // runs without blocking producers.
        struct vl_control_message msg = controller->queue.data[controller->queue.origin];
        controller->queue.origin = (controller->queue.origin + 1) % controller->queue.cap;
        --controller->queue.size;
        vl_mutex_unlock(&controller->mutex);

        bool ok = process_msg(controller, &msg);
        // The writer owns this copy, so its text is freed whether or not it was sent.
        vl_control_message_destroy(&msg);
        if (!ok) {
            LOGD("Could not write msg to socket");
            // After a write failure the thread ends, and any messages still queued are left for
            // destroy.
            break;
        }
    }
    return 0;
}

bool vl_controller_start(struct vl_controller *controller) {
    LOGD("Starting controller thread");

    bool ok = vl_thread_create(&controller->thread, run_controller, "vistle-ctl", controller);
    if (!ok) {
        LOGE("Could not start controller thread");
        return false;
    }

    // If the receiver cannot start, the writer thread that is already running is stopped and
    // joined, so a failed start leaves no thread behind.
    if (!vl_receiver_start(&controller->receiver)) {
        vl_controller_stop(controller);
        vl_thread_join(&controller->thread, NULL);
        return false;
    }

    return true;
}

void vl_controller_stop(struct vl_controller *controller) {
    vl_mutex_lock(&controller->mutex);
    // Stopped is set under the mutex so the writer cannot miss it between its check and its wait.
    // Queued messages are left for destroy.
    controller->stopped = true;
    vl_cond_signal(&controller->msg_cond);
    vl_mutex_unlock(&controller->mutex);
}

void vl_controller_join(struct vl_controller *controller) {
    vl_thread_join(&controller->thread, NULL);
    vl_receiver_join(&controller->receiver);
}
