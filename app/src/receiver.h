#ifndef VL_RECEIVER_H
#define VL_RECEIVER_H

#include <SDL2/SDL_events.h>

#include "util/acksync.h"
#include "util/net.h"
#include "util/thread.h"

struct vl_uhid_devices;

// Reads device messages from the control socket on its own thread
// ("vistle-receiver"). The device's clipboard reaches the local clipboard on
// the main thread: the receiver posts it as an SDL event, which the run's
// event loop hands to vl_receiver_handle_event.
struct vl_receiver {
    vl_socket control_socket;

    vl_thread thread;
    vl_mutex mutex;

    struct vl_acksync *acksync;          // may be null
    struct vl_uhid_devices *uhid_devices; // always null in this client
};

bool vl_receiver_init(struct vl_receiver *receiver, vl_socket control_socket);
void vl_receiver_destroy(struct vl_receiver *receiver);

bool vl_receiver_start(struct vl_receiver *receiver);
// The thread ends at end of stream, on a read error or on a malformed
// message; shut the socket down before joining.
void vl_receiver_join(struct vl_receiver *receiver);

// Main thread: when the event carries a device clipboard text, sets the local
// clipboard from it (unless it already holds that text) and returns true.
bool vl_receiver_handle_event(const SDL_Event *event);

// Frees the texts of device clipboard events still queued (after the event
// loop has ended).
void vl_receiver_drop_pending_events(void);

#endif
