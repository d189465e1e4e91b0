// Packets as a device sends them: the 24-byte header and its payload read
// from the connection, the header check, the trace text and, for CNXN, the
// connect banner.
#include <memory>
#include <string>

#include "adb/connection.h"
#include "adb/packet.h"
#include "adb/packet_path.h"
#include "adb/transport.h"
#include "adb/transport_select.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput) return 0;
    fuzz_quiet_logging();
    FuzzStream stream(data, size);
    FdConnection connection(std::move(stream.ours));
    atransport transport(nullptr, kCsOffline);
    transport.serial = "fuzz:5555";

    for (int i = 0; i < 64; ++i) {
        auto packet = std::make_unique<apacket>();
        if (!connection.Read(packet.get())) break;
        if (!check_header(packet.get(), &transport)) break;
        packet_trace_text("fuzz", "from remote", packet.get());
        if (packet->msg.command == A_CNXN) {
            parse_banner(std::string(packet->payload.data(), packet->payload.size()), &transport);
            std::string line;
            append_transport(&transport, &line, true);
        }
    }
    return 0;
}
