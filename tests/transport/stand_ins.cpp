// Stand-ins for the pieces around the transports that these tests do not
// exercise: the connection layer, the packet path and the server's status
// report. Weak, so that the library's own definitions win whenever the link
// brings them in.

#include <android-base/unique_fd.h>

#include "adb/client/adb_server.h"
#include "adb/client/transport_local.h"
#include "adb/packet.h"
#include "adb/packet_path.h"
#include "transport_test_support.h"

namespace {

// Holds the descriptor; moves nothing.
class DescriptorConnection : public Connection {
  public:
    explicit DescriptorConnection(android::base::unique_fd fd) : fd_(std::move(fd)) {}
    bool Write(std::unique_ptr<apacket>) override { return true; }
    void Start() override {}
    void Stop() override { fd_.reset(); }
    bool DoTlsHandshake(RSA*, std::string*) override { return false; }

  private:
    android::base::unique_fd fd_;
};

}  // namespace

__attribute__((weak)) int create_socket_transport(atransport* t, android::base::unique_fd fd,
                                                  int, int) {
    t->type = kLocalTransport;
    t->SetConnection(std::make_shared<DescriptorConnection>(std::move(fd)));
    return 0;
}

__attribute__((weak)) void send_connect(atransport* t) {
    apacket* p = alloc_apacket();
    p->msg.command = A_CNXN;
    t->connection()->Write(std::unique_ptr<apacket>(p));
}

__attribute__((weak)) std::string connection_state_text(ConnectionState state) {
    switch (state) {
        case kCsConnecting: return "connecting";
        case kCsAuthorizing: return "authorizing";
        case kCsUnauthorized: return "unauthorized";
        case kCsNoPermissions: return "no permissions";
        case kCsOffline: return "offline";
        case kCsBootloader: return "bootloader";
        case kCsDevice: return "device";
        case kCsHost: return "host";
        case kCsRecovery: return "recovery";
        case kCsSideload: return "sideload";
        case kCsRescue: return "rescue";
        default: return "unknown";
    }
}

__attribute__((weak)) void update_transport_status() {}
