#pragma once

// Helpers for the key and TLS tests: fresh keys with their certificates,
// connected socket pairs and a capture of log lines.

#include <string>

#include <android-base/unique_fd.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

// A new RSA key with its self-signed certificate, as PEM texts.
struct TestIdentity {
    bssl::UniquePtr<EVP_PKEY> pkey;
    std::string cert_pem;
    std::string key_pem;

    RSA* rsa() const { return EVP_PKEY_get0_RSA(pkey.get()); }
    // DER SubjectPublicKeyInfo of the key.
    std::string spki() const;
};

TestIdentity make_identity(int bits = 2048);

// Writes the key as a PEM private-key file.
bool write_key_file(const std::string& path, EVP_PKEY* pkey);

// A connected pair of stream sockets.
bool make_socket_pair(android::base::unique_fd* a, android::base::unique_fd* b);

// Collects every log line written while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }
};
