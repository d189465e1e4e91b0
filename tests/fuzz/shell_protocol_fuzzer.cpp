// A remote shell's stream with the shell protocol, as the device sends it:
// the packet reader on its own, and the stream reader that splits the
// packets into standard output, standard error and the exit code.
#include <memory>

#include "adb/client/captured_output.h"
#include "adb/client/service_streams.h"
#include "adb/client/stream_callbacks.h"
#include "adb/shell_protocol.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput) return 0;
    fuzz_quiet_logging();
    {
        FuzzStream stream(data, size);
        auto protocol = std::make_unique<ShellProtocol>(stream.ours.get());
        while (protocol->ReadPacket()) {
            if (protocol->data_length() > protocol->data_capacity()) __builtin_trap();
        }
    }
    {
        FuzzStream stream(data, size);
        begin_command_line_output();
        std::string out;
        std::string err;
        DefaultStandardStreamsCallback callback(&out, &err);
        int code = read_and_dump(stream.ours.get(), true, &callback);
        if (code < 0 || code > 255) __builtin_trap();
        end_command_line_output();
    }
    return 0;
}
