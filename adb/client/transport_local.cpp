#include "adb/client/transport_local.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb/adb_trace.h"
#include "adb/packet.h"
#include "adb/socket_spec.h"
#include "adb/sysdeps/socket_helpers.h"
#include "adb/transport_select.h"

using android::base::StringPrintf;
using android::base::unique_fd;

int adb_local_transport_max_port = 5586;

namespace {

// Emulator transports by adb port. Never destroyed: connections may close
// while the process exits.
std::mutex& local_transports_lock = *new std::mutex();
std::unordered_map<int, atransport*>& local_transports = *new std::unordered_map<int, atransport*>();

// An emulator dial runs on the event loop for the "emulator:" request: a host
// named by ADBHOST that does not answer must not hold it for the system's
// whole connect time.
constexpr int kEmulatorHostDialTimeoutSeconds = 2;

// Reconnect attempts run one after another on one thread: a device whose
// packets vanish must not hold the others for the system's whole connect
// time (about two minutes).
constexpr int kReconnectDialTimeoutSeconds = 5;

ReconnectCallback make_reconnect_callback(std::string spec) {
    return [spec](atransport* t) {
        unique_fd fd;
        int port = 0;
        std::string serial;
        std::string error;
        if (!connect_to_socket_spec(&fd, spec, &port, &serial, &error,
                                    kReconnectDialTimeoutSeconds) ||
            fd.get() < 0) {
            D_TRACE(TRANSPORT) << "reconnect failed: " << error;
            return ReconnectResult::TryAgain;
        }
        // The new connection negotiates afresh: what the old one agreed on
        // (TLS, protocol version, payload size) must not carry over.
        t->use_tls = false;
        t->protocol_version = A_PROTOCOL_VERSION_MIN;
        t->max_payload = MAX_PACKET_PAYLOAD;
        if (create_socket_transport(t, std::move(fd), port, 0) < 0) {
            return ReconnectResult::TryAgain;
        }
        return ReconnectResult::Reconnected;
    };
}

}  // namespace

// ---- EmulatorConnection ----

EmulatorConnection::EmulatorConnection(unique_fd fd, int local_port, atransport* owner)
    : FdConnection(std::move(fd)), local_port_(local_port), owner_(owner) {}

EmulatorConnection::~EmulatorConnection() {
    D_TRACE(TRANSPORT) << "remote_close, local_port = " << local_port_;
    // A connection that was never started is never closed; its entry must
    // not outlive it.
    ForgetPort();
}

void EmulatorConnection::ForgetPort() {
    std::lock_guard<std::mutex> lock(local_transports_lock);
    auto it = local_transports.find(local_port_);
    if (it != local_transports.end() && it->second == owner_) local_transports.erase(it);
}

void EmulatorConnection::Close() {
    ForgetPort();
    FdConnection::Close();
}

// ---- Transports ----

int create_socket_transport(atransport* t, unique_fd fd, int adb_port, int local) {
    {
        // A reconnect runs this for a listed transport, whose type the device
        // lists read under the transport lock.
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        t->type = kLocalTransport;
    }

    if (local == 0) {
        t->SetConnection(std::make_shared<BlockingConnectionAdapter>(
                std::make_unique<FdConnection>(std::move(fd))));
        return 0;
    }

    t->SetConnection(std::make_shared<BlockingConnectionAdapter>(
            std::make_unique<EmulatorConnection>(std::move(fd), adb_port, t)));
    std::lock_guard<std::mutex> lock(local_transports_lock);
    auto it = local_transports.find(adb_port);
    if (it != local_transports.end()) {
        D_TRACE(TRANSPORT) << StringPrintf("local transport for port %d already registered (%p)?",
                                           adb_port, static_cast<void*>(it->second));
        return -1;
    }
    local_transports[adb_port] = t;
    return 0;
}

void connect_device(const std::string& address, std::string* response) {
    if (address.empty()) {
        *response = "empty address";
        return;
    }
    D_TRACE(TRANSPORT) << "connection requested to '" << address << "'";

    std::string spec = address;
    if (!android::base::StartsWith(address, "vsock:") &&
        !android::base::StartsWith(address, "localfilesystem:")) {
        spec = "tcp:" + address;
    }

    unique_fd fd;
    int port = 0;
    std::string serial;
    if (!connect_to_socket_spec(&fd, spec, &port, &serial, response) || fd.get() < 0) {
        return;
    }

    int error = 0;
    std::string failure;
    bool registered = add_socket_transport(std::move(fd), serial, port, 0,
                                           make_reconnect_callback(spec), false, &error, &failure);
    if (registered) {
        *response = StringPrintf("connected to %s", serial.c_str());
    } else if (error == EALREADY) {
        *response = StringPrintf("already connected to %s", serial.c_str());
    } else if (error == EPERM) {
        *response = StringPrintf("failed to authenticate to %s", serial.c_str());
    } else {
        *response = StringPrintf("failed to connect to %s", serial.c_str());
        if (!failure.empty()) *response += ": " + failure;
    }
}

// ---- Emulators ----

atransport* find_emulator_transport_by_adb_port(int adb_port) {
    std::lock_guard<std::mutex> lock(local_transports_lock);
    auto it = local_transports.find(adb_port);
    return it == local_transports.end() ? nullptr : it->second;
}

atransport* find_emulator_transport_by_console_port(int console_port) {
    return find_transport_by_serial(StringPrintf("emulator-%d", console_port).c_str());
}

int local_connect_arbitrary_ports(int console_port, int adb_port, std::string* error) {
    if (find_emulator_transport_by_adb_port(adb_port) != nullptr ||
        find_emulator_transport_by_console_port(console_port) != nullptr) {
        return -1;
    }

    unique_fd fd;
    if (const char* host = getenv("ADBHOST")) {
        fd.reset(network_dial(host, adb_port, SOCK_STREAM, kEmulatorHostDialTimeoutSeconds,
                              error));
    }
    if (fd.get() < 0) {
        fd.reset(network_loopback_connect(adb_port, SOCK_STREAM, error));
    }
    if (fd.get() < 0) return -1;

    D_TRACE(TRANSPORT) << "client: connected on remote on fd " << fd.get();
    close_on_exec(fd);
    disable_tcp_nagle(fd);
    std::string serial = StringPrintf("emulator-%d", console_port);
    bool registered = add_socket_transport(
            std::move(fd), serial, adb_port, 1,
            [](atransport*) { return ReconnectResult::GiveUp; }, false, nullptr);
    return registered ? 0 : -1;
}

bool local_connect(int port) {
    std::string error;
    return local_connect_arbitrary_ports(port - 1, port, &error) == 0;
}
