#pragma once

// One end of a password-authenticated key exchange (SPAKE2 over curve25519)
// and the AES-128-GCM cipher keyed from its shared secret. The pairing
// connection drives it through these plain functions on an opaque context;
// nothing here does I/O.
//
// Every pointer argument must be non-null and every length greater than 0
// (but that of pairing_auth_max_sealed_size); a violation is a failed check.
// Out buffers must hold at least what the matching size function returns.

#include <stddef.h>
#include <stdint.h>

enum class PairingRole : int32_t {
    Client = 0,
    Server = 1,
};

class PairingAuthCtx;

// A new context with the len password bytes at pswd. The own SPAKE2 message
// is generated here; a failure to make it is a failed check.
PairingAuthCtx* pairing_auth_create_client(const uint8_t* pswd, size_t len);
PairingAuthCtx* pairing_auth_create_server(const uint8_t* pswd, size_t len);

// Size of the own SPAKE2 message, and a copy of it into out_buf.
size_t pairing_auth_message_length(PairingAuthCtx* ctx);
void pairing_auth_copy_message(PairingAuthCtx* ctx, uint8_t* out_buf);

// Takes the peer's SPAKE2 message and derives the cipher; a context accepts
// exactly one message. A wrong password does not fail here: the two ends
// then hold different keys and the first open fails.
bool pairing_auth_accept_peer_message(PairingAuthCtx* ctx, const uint8_t* their_msg,
                                      size_t msg_len);

// Sealed size of len plain bytes (len + 16), and the opened-size bound of
// len sealed bytes (len). Both need an accepted peer message.
size_t pairing_auth_max_sealed_size(PairingAuthCtx* ctx, size_t len);
size_t pairing_auth_max_opened_size(PairingAuthCtx* ctx, const uint8_t* buf, size_t len);

// Seal or open the inlen bytes at inbuf into outbuf, storing the count in
// *outlen. False (with nothing written) on failure.
bool pairing_auth_seal(PairingAuthCtx* ctx, const uint8_t* inbuf, size_t inlen,
                       uint8_t* outbuf, size_t* outlen);
bool pairing_auth_open(PairingAuthCtx* ctx, const uint8_t* inbuf, size_t inlen,
                       uint8_t* outbuf, size_t* outlen);

void pairing_auth_free(PairingAuthCtx* ctx);
