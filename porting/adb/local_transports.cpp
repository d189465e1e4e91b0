// Server start-up step for local transports. No emulator ports are scanned
// and no socket is opened here: devices appear only when a client asks to
// connect to one (or to an emulator by its ports).

#include "local_transports.h"

#include <stdlib.h>

#include <string_view>

#include "adb/adb_trace.h"
#include "adb/client/transport_local.h"
#include "adb/parse_uint.h"

void start_local_transports(const std::string& /*socket_address*/) {
    D_TRACE(TRANSPORT) << "transport: local client init";

    const char* max_port_text = getenv("ADB_LOCAL_TRANSPORT_MAX_PORT");
    if (max_port_text == nullptr) return;

    unsigned long max_port = 0;
    if (ParseUint(&max_port, std::string_view(max_port_text)) && max_port < 65536) {
        adb_local_transport_max_port = static_cast<int>(max_port);
        D_TRACE(TRANSPORT) << "transport: ADB_LOCAL_TRANSPORT_MAX_PORT read as "
                           << adb_local_transport_max_port;
    } else {
        D_TRACE(TRANSPORT) << "transport: ADB_LOCAL_TRANSPORT_MAX_PORT '" << max_port_text
                           << "' invalid or >= 65536, so ignored";
    }
}
