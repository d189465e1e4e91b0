// Socket addresses as users and devices give them: the "tcp:" parser, the
// kind tests and the forward target check. Nothing is listened on or
// connected to.
#include <string>

#include "adb/adb_utils.h"
#include "adb/socket_spec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    fuzz_quiet_logging();
    FuzzInput input(data, size);
    std::string spec = input.Bytes(input.Byte());
    std::string other = input.Rest();

    std::string hostname;
    std::string serial;
    std::string error;
    int port = -1;
    if (parse_tcp_socket_spec(spec, &hostname, &port, &serial, &error)) {
        if (port < 0 || port > 65535) __builtin_trap();
        tcp_host_is_local(hostname);
    }
    is_socket_spec(spec);
    socket_spec_is_local(spec);
    check_forward_targets(spec, other, &error);
    return 0;
}
