/*
 * Runs a fake device. The constructor opens a listener and starts a thread that accepts
 * connections, reads one packet on each and replies according to the mode. The thread then goes
 * back to accept and never reads that connection again. Accepted descriptors stay in connections_
 * under mutex_ until destruction, so DropConnections can shut them down from another thread.
 */
#include "raw_tcp_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string.h>

#include <android-base/logging.h>

#include "adb/sysdeps/socket_helpers.h"
#include "peer_wire.h"

using android::base::unique_fd;

RawTcpDevice::RawTcpDevice(Mode mode, const std::string& path) : mode_(mode) {
    std::string error;
    if (path.empty()) {
        // Port 0 lets the system pick a free port, which is read back into port_. For a path,
        // port_ stays 0.
        listener_.reset(network_loopback_server(0, SOCK_STREAM, &error, true));
        CHECK(listener_.ok()) << error;
        port_ = adb_socket_get_local_port(listener_.get());
    } else {
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zero-filled and at most size-1 bytes are copied, so sun_path stays
        // terminated. Longer paths are cut short.
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        CHECK_EQ(0, bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        CHECK_EQ(0, listen(listener_.get(), 8));
    }
    thread_ = std::thread([this] { AcceptLoop(); });
}

RawTcpDevice::~RawTcpDevice() {
    // Wakes the accept call.
    shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
}

void RawTcpDevice::DropConnections() {
    // Shut down rather than closed: the accept thread may still be answering
    // on one of them, and the descriptors stay ours until destruction.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const unique_fd& fd : connections_) shutdown(fd.get(), SHUT_RDWR);
}

void RawTcpDevice::AcceptLoop() {
    while (true) {
        unique_fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.ok()) return;
        int raw = fd.get();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(std::move(fd));
        }
        // This is counted before the handshake, so connections that never send CNXN are counted
        // too.
        ++accepted_;
        WirePacket cnxn;
        if (ReadPacket(raw, &cnxn) && cnxn.command == kCnxn) {
            if (mode_ == Mode::kAnswer) {
                SendPacket(raw, kCnxn, 0x01000001, 0x100000, DeviceBanner());
            } else if (mode_ == Mode::kAuthToken) {
                SendPacket(raw, kAuth, 1, 0, std::string(20, 'k'));
            }
        }
    }
}
