// What a pairing peer sends: the 6-byte packet header, its SPAKE2 message,
// a sealed record to open, and the record itself with its text.
#include <memory>
#include <string>
#include <vector>

#include "adb/pairing_auth/pairing_auth.h"
#include "adb/pairing_connection/pairing_connection.h"
#include "fuzz_support.h"

namespace {

struct AuthFree {
    void operator()(PairingAuthCtx* ctx) const { pairing_auth_free(ctx); }
};

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Caps the input at three times kMaxPeerInfoSize.
    if (size > 3 * kMaxPeerInfoSize) return 0;
    fuzz_quiet_logging();
    FuzzInput input(data, size);

    // Takes up to one header's worth of bytes, or fewer when the input is shorter.
    std::vector<uint8_t> header_bytes = bytes_of(input.Bytes(sizeof(PairingPacketHeader)));
    PairingPacketHeader header;
    if (parse_pairing_packet_header(header_bytes.data(), header_bytes.size(), &header)) {
        // If the parser accepts a header, its payload length must be nonzero and no larger than
        // the maximum, otherwise the run traps.
        if (header.payload_length == 0 || header.payload_length > kMaxPairingPayloadSize) {
            __builtin_trap();
        }
    }

    // One byte gives the length of the peer's message, and the rest of the input becomes the
    // sealed record.
    std::vector<uint8_t> their_msg = bytes_of(input.Bytes(input.Byte()));
    std::vector<uint8_t> sealed = bytes_of(input.Rest());
    // A fixed pairing code keeps each run repeatable.
    static const uint8_t kCode[] = {'1', '2', '3', '4', '5', '6'};
    std::unique_ptr<PairingAuthCtx, AuthFree> auth(
            pairing_auth_create_client(kCode, sizeof(kCode)));
    if (!their_msg.empty() &&
        pairing_auth_accept_peer_message(auth.get(), their_msg.data(), their_msg.size()) &&
        !sealed.empty()) {
        // The buffer is sized by max_opened_size, and opening is skipped when that size is zero.
        std::vector<uint8_t> opened(
                pairing_auth_max_opened_size(auth.get(), sealed.data(), sealed.size()));
        size_t opened_length = 0;
        if (!opened.empty() && pairing_auth_open(auth.get(), sealed.data(), sealed.size(),
                                                 opened.data(), &opened_length)) {
            PeerInfo peer_info;
            if (peer_info_from_bytes(opened.data(), opened_length, &peer_info)) {
                peer_info_text(peer_info);
            }
        }
    }

    // The sealed bytes are also parsed directly as a PeerInfo, so the parser is reached even when
    // authentication or opening fails.
    PeerInfo peer_info;
    if (peer_info_from_bytes(sealed.data(), sealed.size(), &peer_info)) {
        // The text must stay shorter than the data array plus one byte.
        if (peer_info_text(peer_info).size() >= sizeof(peer_info.data) + 1) __builtin_trap();
    }
    return 0;
}
