/*
 * Pairs this host with a device over TCP and reports the result through a plain callback. Make
 * checks that the code, certificate and key are not empty, then builds a PairingClientImpl. Its
 * Begin parses "host:port", dials the device with a timeout and hands the connected socket to a
 * pairing connection that runs on its own worker. The stage field lets Begin run once per object:
 * Idle before it, Active after a launch, Finished after a failed dial or launch. The worker
 * reports through ForwardPairingResult, which receives the object itself as its opaque pointer and
 * passes the caller's callback and opaque on.
 */
#include "adb/client/pairing/pairing_client.h"

#include <sys/socket.h>

#include <string>

#include <android-base/logging.h>
#include <android-base/parsenetaddress.h>
#include <android-base/unique_fd.h>

#include "adb/sysdeps/socket_helpers.h"

namespace adbwifi {
namespace pairing {
namespace {

// Seconds network_dial may spend connecting before Begin gives up.
constexpr int kPairingConnectTimeoutSeconds = 10;

// Begin accepts only Idle, and nothing here moves a stage back to Idle, so each client begins at
// most once.
enum class ClientStage {
    Idle = 0,
    Active = 1,
    Finished = 2,
};

// Lets unique_ptr free the context with pairing_connection_free instead of delete, so resetting or
// destroying connection_ goes through the library's teardown.
struct ConnectionDeleter {
    void operator()(PairingConnectionCtx* ctx) const { pairing_connection_free(ctx); }
};
using ConnectionPtr = std::unique_ptr<PairingConnectionCtx, ConnectionDeleter>;

class PairingClientImpl : public PairingClient {
  public:
    PairingClientImpl(const Data& pswd, const PeerInfo& peer_info, const Data& cert,
                      const Data& priv_key);
    // Ends a running exchange while every member the worker may still
    // read (callback_, opaque_) is alive.
    ~PairingClientImpl() override { connection_.reset(); }

    bool Begin(std::string_view ip_addr, PairingClientCallback callback, void* opaque) override;

  private:
    bool OpenConnection();
    static void ForwardPairingResult(const PeerInfo* peer_info, int fd, void* opaque);

    ClientStage stage_ = ClientStage::Idle;
    // Owned copies of the constructor arguments; OpenConnection passes their data pointers and
    // sizes to pairing_connection_create_client.
    Data pswd_;
    PeerInfo peer_info_;
    Data cert_;
    Data priv_key_;
    std::string host_;
    int port_ = -1;
    ConnectionPtr connection_;
    PairingClientCallback callback_ = nullptr;
    void* opaque_ = nullptr;
};

PairingClientImpl::PairingClientImpl(const Data& pswd, const PeerInfo& peer_info,
                                     const Data& cert, const Data& priv_key)
    : pswd_(pswd), peer_info_(peer_info), cert_(cert), priv_key_(priv_key) {
    // Make checks the same conditions; this CHECK also covers direct construction.
    CHECK(!pswd_.empty() && !cert_.empty() && !priv_key_.empty());
}

bool PairingClientImpl::Begin(std::string_view ip_addr, PairingClientCallback callback,
                              void* opaque) {
    CHECK(!ip_addr.empty());
    if (stage_ != ClientStage::Idle) {
        LOG(ERROR) << "PairingClient already running or finished";
        return false;
    }
    callback_ = callback;
    opaque_ = opaque;

    std::string err;
    CHECK(android::base::ParseNetAddress(std::string(ip_addr), &host_, &port_, nullptr, &err));
    CHECK(port_ > 0 && port_ <= 65535);

    if (!OpenConnection()) {
        LOG(ERROR) << "Unable to start PairingClient connection";
        // Finished is set here as well, so a failed Begin cannot be retried on the same object.
        stage_ = ClientStage::Finished;
        return false;
    }
    stage_ = ClientStage::Active;
    return true;
}

bool PairingClientImpl::OpenConnection() {
    std::string err;
    // The unique_fd closes the socket on every failure return below; only a successful launch
    // releases it.
    android::base::unique_fd fd(
            network_dial(host_, port_, SOCK_STREAM, kPairingConnectTimeoutSeconds, &err));
    if (fd.get() == -1) {
        LOG(ERROR) << "Failed to start pairing connection client [" << err << "]";
        return false;
    }
    disable_tcp_nagle(fd.get());

    connection_.reset(pairing_connection_create_client(pswd_.data(), pswd_.size(), &peer_info_,
                                                       cert_.data(), cert_.size(),
                                                       priv_key_.data(), priv_key_.size()));
    CHECK(connection_);
    // Passing this as opaque is what lets the static ForwardPairingResult reach callback_ and
    // opaque_ from the worker thread.
    if (!pairing_connection_launch(connection_.get(), fd.get(), ForwardPairingResult, this)) {
        LOG(ERROR) << "PairingClient failed to start the PairingConnection";
        stage_ = ClientStage::Finished;
        return false;
    }
    // The connection owns the descriptor now.
    int owned_by_connection = fd.release();
    (void)owned_by_connection;
    return true;
}

// Runs on the pairing worker; the descriptor argument is ignored because the socket belongs to the
// connection.
void PairingClientImpl::ForwardPairingResult(const PeerInfo* peer_info, int /*fd*/,
                                             void* opaque) {
    auto* self = static_cast<PairingClientImpl*>(opaque);
    self->callback_(peer_info, self->opaque_);
}

}  // namespace

std::unique_ptr<PairingClient> PairingClient::Make(const Data& pswd, const PeerInfo& peer_info,
                                                   const Data& cert, const Data& priv_key) {
    CHECK(!pswd.empty());
    CHECK(!cert.empty());
    CHECK(!priv_key.empty());
    return std::make_unique<PairingClientImpl>(pswd, peer_info, cert, priv_key);
}

}  // namespace pairing
}  // namespace adbwifi
