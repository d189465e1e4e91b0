#pragma once

// The adb keys this server offers to devices.

#include <deque>
#include <memory>

#include <openssl/base.h>

// A snapshot of every loaded private key, in table order.
std::deque<std::shared_ptr<RSA>> adb_auth_get_private_keys();

// Loads the adb keys at server start. Key loading arrives with the key store;
// until then no key is loaded and devices are offered nothing to sign with.
void adb_auth_init();

// ---- Answers to a device that asks the host to prove itself ----
// (defined in client/device_auth.cpp)

#include <stddef.h>

#include <string>

struct atransport;

// Event-loop thread: answers an AUTH token with the transport's next key, or,
// when none is left, marks the transport unauthorized and offers the public key.
void send_auth_response(const char* token, size_t token_size, atransport* t);
// Event-loop thread: offers the user's public key.
void send_auth_publickey(atransport* t);
// The token's signature with key, or "" on failure.
std::string adb_auth_sign(RSA* key, const char* token, size_t token_size);
// Event-loop thread, after STLS: upgrades the connection on a thread of its own.
void start_tls_handshake(atransport* t);
