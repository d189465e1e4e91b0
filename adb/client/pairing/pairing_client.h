#pragma once

// The host end of one wireless pairing: opens the TCP connection to the
// device's pairing port and runs one pairing connection on it.

#include <stdint.h>

#include <memory>
#include <string_view>
#include <vector>

#include "adb/pairing_connection/pairing_connection.h"

namespace adbwifi {
namespace pairing {

// peer_info is the device's record on success and null on failure.
using PairingClientCallback = void (*)(const PeerInfo* peer_info, void* opaque);

class PairingClient {
  public:
    using Data = std::vector<uint8_t>;

    virtual ~PairingClient() = default;

    // Starts pairing with ip_addr ("host:port", port already checked). True
    // when the connection is open and the exchange runs; the callback then
    // runs exactly once, on the pairing worker thread. Releasing the client
    // ends an exchange that still runs and waits for its worker.
    virtual bool Begin(std::string_view ip_addr, PairingClientCallback callback,
                       void* opaque) = 0;

    // pswd is the pairing code; cert and priv_key are PEM texts.
    static std::unique_ptr<PairingClient> Make(const Data& pswd, const PeerInfo& peer_info,
                                               const Data& cert, const Data& priv_key);
};

}  // namespace pairing
}  // namespace adbwifi
