// The server's replies as the command line reads them: "OKAY" or "FAIL" with
// a four-hex-digit length and text, the transport id after a selection, and
// length-prefixed texts one after another.
#include <string>

#include "adb/adb_io.h"
#include "adb/client/adb_client.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput || size == 0) return 0;
    fuzz_quiet_logging();
    const uint8_t mode = data[0];
    FuzzStream stream(data + 1, size - 1);
    std::string error;
    switch (mode % 3) {
        case 0:
            adb_read_status(stream.ours, &error);
            break;
        case 1:
            adb_switch_transport(stream.ours, &error);
            break;
        default:
            for (int i = 0; i < 32; ++i) {
                std::string text;
                if (!read_length_prefixed_string(stream.ours, &text, &error)) break;
                if (text.size() > kMaxLengthPrefixedText) __builtin_trap();
            }
            break;
    }
    return 0;
}
