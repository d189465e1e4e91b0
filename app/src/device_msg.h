#ifndef VL_DEVICE_MSG_H
#define VL_DEVICE_MSG_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Device messages travel from the device-side server to the client: one type
// byte, then the type's fields, every integer big-endian.

// The size of the receive buffer, so the largest message that can complete.
#define VL_DEVICE_MSG_MAX_SIZE (1 << 18) // 256 KiB

enum vl_device_msg_type : int {
    VL_DEVICE_MSG_CLIPBOARD = 0,
    VL_DEVICE_MSG_ACK_CLIPBOARD = 1,
    VL_DEVICE_MSG_UHID_OUTPUT = 2,
};

struct vl_device_msg {
    enum vl_device_msg_type type;
    union {
        struct {
            char *text; // owned, NUL-terminated
        } clipboard;
        struct {
            uint64_t sequence;
        } ack_clipboard;
        struct {
            uint16_t id;
            uint16_t size;
            uint8_t *data; // owned
        } uhid_output;
    };
};

// Decodes one message from the front of buf: the number of bytes it used, 0
// while buf does not hold a whole message yet, -1 on a malformed message or an
// allocation failure.
ssize_t vl_device_msg_deserialize(const uint8_t *buf, size_t len, struct vl_device_msg *msg);

void vl_device_msg_destroy(struct vl_device_msg *msg);

#endif
