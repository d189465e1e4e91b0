// A reply of the kernel's socket diagnostics as the lookup of a connection's
// peer reads it: asked under the sequence number the lookup uses, and under
// the one the reply's first message carries, so that both the skipped and
// the read messages are walked.
#include <string.h>

#include <string>

#include "adb/sysdeps/tcp_socket_diag.h"
#include "fuzz_support.h"

namespace {

void read_as(const uint8_t* data, size_t size, uint32_t sequence) {
    TcpEndpoint local;
    TcpEndpoint remote;
    TcpSocketRecord record;
    std::string error;
    TcpLookup result = read_diag_reply(data, size, sequence, &local, &remote, &record, &error);
    if (result == TcpLookup::kUnknown && error.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput) return 0;
    read_as(data, size, 1);
    if (size >= 12) {
        uint32_t first_sequence;
        memcpy(&first_sequence, data + 8, sizeof(first_sequence));
        read_as(data, size, first_sequence);
    }
    return 0;
}
