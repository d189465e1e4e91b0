#pragma once

// An owned private key and the PEM form in which keys are stored and handed
// to the TLS engine.

#include <stdint.h>

#include <string>

#include <openssl/evp.h>

namespace adb {
namespace crypto {

enum class KeyAlgorithm : int32_t {
    RSA_2048 = 0,
};

class Key {
  public:
    Key(bssl::UniquePtr<EVP_PKEY> pkey, KeyAlgorithm algorithm)
        : pkey_(std::move(pkey)), algorithm_(algorithm) {}
    Key(Key&&) = default;
    Key& operator=(Key&&) = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The held key; ownership stays with this object.
    EVP_PKEY* GetEvpPkey() const { return pkey_.get(); }
    KeyAlgorithm GetKeyAlgorithm() const { return algorithm_; }

    // The key as unencrypted PKCS #8 PEM text, or "" on failure.
    static std::string EncodePrivateKeyPem(EVP_PKEY* pkey);

  private:
    bssl::UniquePtr<EVP_PKEY> pkey_;
    KeyAlgorithm algorithm_;
};

}  // namespace crypto
}  // namespace adb
