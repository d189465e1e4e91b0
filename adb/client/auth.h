#pragma once

// The adb keys this server offers to devices: the user's key pair in the
// configuration folder ("adbkey", "adbkey.pub"), created when missing, and
// vendor keys named by ADB_VENDOR_KEYS, loaded at every server start into
// one table that only grows.

#include <deque>
#include <memory>
#include <set>
#include <string>

#include <openssl/base.h>
#include <openssl/evp.h>

// A snapshot of every loaded private key, in table order (ascending
// fingerprint). The transport appends the closing empty entry itself.
std::deque<std::shared_ptr<RSA>> adb_auth_get_private_keys();

// Server start-up: loads the user key (creating it when missing), then the
// vendor keys.
void adb_auth_init();

// Loads the user key, generating the pair first when the file is missing.
bool ensure_user_key();
// "<configuration folder>/adbkey".
std::string user_key_path();
// ADB_VENDOR_KEYS split at ":" (empty pieces kept), sorted, without duplicates.
std::set<std::string> vendor_key_paths();
// A key file, or every "*.adb_key" file of a folder, into the table.
bool load_keys(const std::string& path);
// One key file into the table (kept once per fingerprint).
bool add_key_file(const std::string& path);
// The RSA key of a PEM private-key file, or null.
std::shared_ptr<RSA> read_rsa_private_key(const std::string& path);
// The RSA key of PEM private-key text (as a key file holds it), or null;
// nothing is logged, since the text may be a person's typing.
std::shared_ptr<RSA> rsa_private_key_from_pem(const std::string& pem);
// SHA-256 of the DER SubjectPublicKeyInfo of the key: 32 raw bytes, "" on failure.
std::string key_fingerprint(const RSA* key);

// Writes a new RSA-2048 key pair: the private key to file, the public key
// text to file + ".pub".
bool generate_key(const std::string& file);
// The command line's "keygen" and "pubkey": 0 on success, 1 otherwise.
int keygen_command(const char* file);
int pubkey_command(const char* file);

// The public key text of the private key file at path.
bool public_key_text_of(std::string* out, const std::string& path);
// The public key text of the user key file; "" on failure.
std::string user_public_key_text();
// The user key file's key, or null.
bssl::UniquePtr<EVP_PKEY> load_user_private_key();

// The app's key generation: writes the pair at path; 0 when both files
// were written, 1 otherwise.
extern "C" int adb_generate_key_pair(const char* path);

// TLS certificate selector (on the handshake thread): when the device names
// a loaded key among the issuers it accepts, presents that key's
// certificate instead of the default one. Always 1.
int adb_tls_set_certificate(SSL* ssl);

// ---- Answers to a device that asks the host to prove itself ----
// (defined in client/device_auth.cpp)

#include <stddef.h>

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
