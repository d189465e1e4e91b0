// The device's view of a host key: the public-key text that a host offers
// (base64 of the 524-byte Android public-key record, optionally followed by
// " user@host"), checked field by field and turned into an RSA public key.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <string_view>

namespace devsim {

class TrustedKey {
  public:
    // Parses the key text; the record's n0inv and rr fields must match its
    // modulus, so a host that encodes them wrongly is caught here.
    static bool Parse(std::string_view text, TrustedKey* out, std::string* error);

    // PKCS #1 v1.5 with the SHA-1 DigestInfo, the token itself taken as the digest.
    bool VerifyTokenSignature(std::string_view token, std::string_view signature) const;

    // SHA-256 of the DER SubjectPublicKeyInfo: 32 raw bytes.
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& text() const { return text_; }

  private:
    std::shared_ptr<RSA> rsa_;
    std::string fingerprint_;
    std::string text_;
};

// SHA-256 of the key's DER SubjectPublicKeyInfo (32 raw bytes), empty on failure.
std::string PublicKeyFingerprint(const EVP_PKEY* key);

// Upper-case hexadecimal, two digits per byte.
std::string HexUpper(std::string_view bytes);

}  // namespace devsim
