#include "device_msg.h"

#include <cstdlib>
#include <cstring>

#include "util/binary.h"
#include "util/log.h"

ssize_t vl_device_msg_deserialize(const uint8_t *buf, size_t len, struct vl_device_msg *msg) {
    if (!len) {
        return 0;
    }

    // The type byte comes from the peer: only a known value may become the
    // enumeration (any other value is no valid enumerator to convert to).
    if (buf[0] > VL_DEVICE_MSG_UHID_OUTPUT) {
        LOGW("Unknown device message type: %d", (int) buf[0]);
        return -1;
    }
    msg->type = (enum vl_device_msg_type) buf[0];
    switch (msg->type) {
        case VL_DEVICE_MSG_CLIPBOARD: {
            if (len < 5) {
                return 0;
            }
            // The length comes from the peer: the sum is taken in 64 bits so
            // that a length close to 2^32 cannot wrap past the check.
            uint64_t text_len = vl_read32be(&buf[1]);
            if ((uint64_t) len < 5 + text_len) {
                return 0;
            }
            char *text = (char *) malloc(text_len + 1);
            if (!text) {
                LOG_OOM();
                return -1;
            }
            if (text_len) {
                memcpy(text, &buf[5], text_len);
            }
            text[text_len] = '\0';
            msg->clipboard.text = text;
            return (ssize_t) (5 + text_len);
        }
        case VL_DEVICE_MSG_ACK_CLIPBOARD:
            if (len < 9) {
                return 0;
            }
            msg->ack_clipboard.sequence = vl_read64be(&buf[1]);
            return 9;
        case VL_DEVICE_MSG_UHID_OUTPUT: {
            if (len < 5) {
                return 0;
            }
            uint16_t id = vl_read16be(&buf[1]);
            uint64_t size = vl_read16be(&buf[3]);
            if ((uint64_t) len < 5 + size) {
                return 0;
            }
            uint8_t *data = NULL;
            if (size) {
                data = (uint8_t *) malloc(size);
                if (!data) {
                    LOG_OOM();
                    return -1;
                }
                memcpy(data, &buf[5], size);
            }
            msg->uhid_output.id = id;
            msg->uhid_output.size = (uint16_t) size;
            msg->uhid_output.data = data;
            return (ssize_t) (5 + size);
        }
        default:
            LOGW("Unknown device message type: %d", (int) msg->type);
            return -1;
    }
}

void vl_device_msg_destroy(struct vl_device_msg *msg) {
    switch (msg->type) {
        case VL_DEVICE_MSG_CLIPBOARD:
            free(msg->clipboard.text);
            break;
        case VL_DEVICE_MSG_UHID_OUTPUT:
            free(msg->uhid_output.data);
            break;
        default:
            // Nothing owned.
            break;
    }
}
