#pragma once

// One wireless-pairing exchange over a connected TCP socket, run on a worker
// thread of its own: TLS 1.3, the pairing code bound to the TLS session,
// SPAKE2, then one sealed PeerInfo record each way. The outcome goes to a
// plain callback. The context owns the wire format: the PeerInfo record,
// the 6-byte packet header and the order of the messages.

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "adb/pairing_auth/pairing_auth.h"

constexpr size_t kMaxPeerInfoSize = 8192;

enum class PeerInfoKind : uint8_t {
    PublicKey = 0,   // the sender's adb public-key text
    DeviceGuid = 1,  // the sender's device GUID text
};

// The same in memory and on the wire (before sealing).
struct PeerInfo {
    uint8_t kind;
    uint8_t data[kMaxPeerInfoSize - 1];  // text, zero-padded
} __attribute__((packed));
static_assert(sizeof(PeerInfo) == kMaxPeerInfoSize);

// On the wire: version, type, then payload_length big-endian; in memory
// payload_length is in host order.
struct PairingPacketHeader {
    uint8_t version;
    uint8_t type;  // adb::proto::PairingPacket::Type
    uint32_t payload_length;
} __attribute__((packed));
static_assert(sizeof(PairingPacketHeader) == 6);

constexpr uint8_t kCurrentPairingHeaderVersion = 1;
// A received payload must be 1 to twice the PeerInfo size.
constexpr uint32_t kMaxPairingPayloadSize = 2 * kMaxPeerInfoSize;

// Reads a header received from the peer: the right size, the current
// version, a known type and a payload length of 1 to kMaxPairingPayloadSize;
// false (logged) otherwise.
bool parse_pairing_packet_header(const uint8_t* bytes, size_t size, PairingPacketHeader* header);

// The peer's opened record: exactly sizeof(PeerInfo) bytes, else false
// (logged).
bool peer_info_from_bytes(const uint8_t* bytes, size_t size, PeerInfo* peer_info);

// A record's text: its data up to the first zero byte, or all of it.
std::string peer_info_text(const PeerInfo& peer_info);

enum class PairingStage : int32_t {
    Idle = 0,
    Spake2Exchange = 1,
    PeerInfoExchange = 2,
    Finished = 3,
};

// peer_info is the peer's record on success and null on any failure; fd is
// the context's socket (still owned by the context); opaque is what was
// given to pairing_connection_launch. Runs once, on the worker thread.
using PairingResultCallback = void (*)(const PeerInfo* peer_info, int fd, void* opaque);

class PairingConnectionCtx;

// A client-role context. pswd is the pairing code (not terminated), the
// certificate and key are PEM texts; everything is copied. The caller owns
// the result and releases it with pairing_connection_free.
PairingConnectionCtx* pairing_connection_create_client(const uint8_t* pswd, size_t pswd_len,
                                                       const PeerInfo* peer_info,
                                                       const uint8_t* x509_cert_pem,
                                                       size_t x509_size,
                                                       const uint8_t* priv_key_pem,
                                                       size_t priv_size);
PairingConnectionCtx* pairing_connection_create(PairingRole role, const uint8_t* pswd,
                                                size_t pswd_len, const PeerInfo* peer_info,
                                                const uint8_t* x509_cert_pem, size_t x509_size,
                                                const uint8_t* priv_key_pem, size_t priv_size);

// Takes ownership of fd (unless it is negative) and starts the exchange on
// the worker. False when fd is negative or the context was launched before.
bool pairing_connection_launch(PairingConnectionCtx* ctx, int fd, PairingResultCallback callback,
                               void* opaque);

// Ends the exchange if it still runs (its pending read or write fails at
// once), waits for the worker, and frees the context. Never call it from
// inside the callback.
void pairing_connection_free(PairingConnectionCtx* ctx);

// How long any one read or write of the exchange may wait for the peer, so
// that a stalled peer fails the exchange instead of holding it for ever.
std::chrono::milliseconds pairing_io_time_limit();
// Tests shorten the limit; it applies to contexts launched afterwards.
void set_pairing_io_time_limit_for_testing(std::chrono::milliseconds limit);
