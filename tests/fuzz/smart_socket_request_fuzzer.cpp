// Smart-socket requests as a client sends them: the four-hex-digit length,
// the selection prefixes ("host-serial:" with its serial splitting,
// "host-transport-id:"), and the trace text that hides a pairing code.
#include <string>
#include <string_view>

#include "adb/adb_trace.h"
#include "adb/parse_uint.h"
#include "adb/smart_socket.h"
#include "fuzz_support.h"

// When the input opens with a nonzero length that fits in what follows, only that many bytes after
// the four-digit prefix are kept: for example, "0005abcdefg" has length 5 and 5 + 4 <= 11, so the
// request becomes "abcde". Otherwise the whole input is the request.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput) return 0;
    fuzz_quiet_logging();
    std::string_view input(reinterpret_cast<const char*>(data), size);

    size_t length = 0;
    if (parse_hex_length(input, &length) && length > 0 && length + 4 <= input.size()) {
        input = input.substr(4, length);
    }
    redact_pairing_code(input);

    std::string_view rest = input;
    // A view shorter than the prefix gives a shorter substring, which simply fails to match.
    if (rest.substr(0, 12) == "host-serial:") {
        std::string_view serial;
        std::string_view command;
        if (split_host_serial(rest.substr(12), &serial, &command)) {
            // A successful split must give a non-empty serial and command lying inside the
            // request's own bytes; each breach traps for the fuzzer.
            if (serial.empty() || command.empty()) __builtin_trap();
            if (serial.data() < input.data() || command.data() + command.size() >
                                                        input.data() + input.size()) {
                __builtin_trap();
            }
        }
    } else if (rest.substr(0, 18) == "host-transport-id:") {
        uint64_t id = 0;
        std::string_view after;
        ParseUint(&id, rest.substr(18), &after);
    } else {
        std::string_view serial;
        std::string_view command;
        // Any other request still goes through the splitter, and its result is ignored.
        split_host_serial(rest, &serial, &command);
    }
    return 0;
}
