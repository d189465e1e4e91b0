#ifndef VL_CONTROLLER_H
#define VL_CONTROLLER_H

#include <cstdint>

#include "control_msg.h"
#include "receiver.h"
#include "util/acksync.h"
#include "util/net.h"
#include "util/thread.h"

// At most this many messages wait to be written; more are refused.
#define VL_CONTROL_MSG_QUEUE_MAX 64

// Queues control messages built on the main thread and writes them to the
// control socket on its own thread ("vistle-ctl"); owns the receiver of the
// device's messages on the same socket.
struct vl_controller {
    vl_socket control_socket;

    vl_thread thread;
    vl_mutex mutex;
    vl_cond msg_cond;
    bool stopped;

    // Fixed ring of queued messages, oldest at origin.
    struct {
        size_t cap;
        size_t origin;
        size_t size;
        struct vl_control_message *data;
    } queue;

    // VL_CONTROL_MSG_MAX_SIZE bytes, used only by the writer thread.
    uint8_t *serialize_buffer;

    struct vl_receiver receiver;
};

bool vl_controller_init(struct vl_controller *controller, vl_socket control_socket);

// Hands the acknowledgement synchroniser and the HID devices (both may be
// null) to the receiver.
void vl_controller_configure(struct vl_controller *controller, struct vl_acksync *acksync,
                             struct vl_uhid_devices *uhid_devices);

// Starts the writer thread, then the receiver thread.
bool vl_controller_start(struct vl_controller *controller);
void vl_controller_stop(struct vl_controller *controller);
// Joins the writer thread, then the receiver thread.
void vl_controller_join(struct vl_controller *controller);
// Destroys every message still queued.
void vl_controller_destroy(struct vl_controller *controller);

// Queues the message; the queue takes over its owned text. False when the
// queue is full: the caller then still owns the text and must free it.
bool vl_controller_push_msg(struct vl_controller *controller, const struct vl_control_message *msg);

// The entry every sender uses: clamps a touch position into the frame the
// current screen shows, then queues the message.
bool vl_controller_push_msg_clamped(struct vl_controller *controller, const struct vl_control_message *msg);

#endif
