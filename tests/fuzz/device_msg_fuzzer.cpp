// Device messages as the device-side server sends them to the mirroring
// client: one message after another from the front of the buffer, each
// freed again.
#include "device_msg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > VL_DEVICE_MSG_MAX_SIZE) return 0;
    fuzz_quiet_logging();
    while (size > 0) {
        struct vl_device_msg msg;
        ssize_t used = vl_device_msg_deserialize(data, size, &msg);
        if (used <= 0) break;
        if (static_cast<size_t>(used) > size) __builtin_trap();
        vl_device_msg_destroy(&msg);
        data += used;
        size -= static_cast<size_t>(used);
    }
    return 0;
}
