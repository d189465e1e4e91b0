// The device's TLS 1.3 server side: its own throw-away certificate, the
// issuer hints that name the keys it trusts, and the check of the host's
// client certificate against those keys.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim/android_key.h"

namespace devsim {

// A P-256 key and a self-signed certificate; the host accepts any server
// certificate, so one identity serves every connection of a device.
class TlsServerIdentity {
  public:
    static std::shared_ptr<TlsServerIdentity> Create(std::string* error);
    ~TlsServerIdentity();

    EVP_PKEY* key() const { return key_; }
    X509* certificate() const { return cert_; }

  private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

// Outcome of the client-certificate check, filled in during the handshake.
struct TlsClientCheck {
    std::vector<TrustedKey> trusted;
    std::string client_fingerprint_hex;  // of the certificate the host sent
    bool accepted = false;
};

// A server session that requires a client certificate, lists one issuer
// name (O = "AdbKey-0", CN = key fingerprint) per trusted key, and refuses
// with alert bad_certificate a certificate whose key is not trusted. check must
// outlive the handshake.
SSL* MakeTlsServerSession(const TlsServerIdentity& identity, TlsClientCheck* check,
                          std::string* error);

}  // namespace devsim
