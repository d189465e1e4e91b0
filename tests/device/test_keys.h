// Host-side keys for the device's tests: an RSA-2048 key with its public-key
// text, token signatures and a self-signed certificate, made with BoringSSL
// by the test's own code.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace devsim_test {

class TestKey {
  public:
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    EVP_PKEY* key() const { return key_; }
    X509* certificate() const { return cert_; }
    // "<base64 of the 524-byte record> test@devsim"
    const std::string& public_key_text() const { return public_key_text_; }
    // The 524-byte record itself, for tests that spoil a field.
    const std::string& public_key_record() const { return record_; }
    // Upper-case hexadecimal SHA-256 of the DER SubjectPublicKeyInfo.
    const std::string& fingerprint_hex() const { return fingerprint_hex_; }
    // PKCS #1 v1.5 signature with the SHA-1 DigestInfo over the raw token.
    std::string Sign(const std::string& token) const;

  private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::string record_;
    std::string public_key_text_;
    std::string fingerprint_hex_;
};

std::string Base64(const std::string& bytes);

}  // namespace devsim_test
