#pragma once

// AES-128-GCM with one message counter per direction, keyed through
// HKDF-SHA-256 from the SPAKE2 shared secret.

#include <stddef.h>
#include <stdint.h>

#include <optional>

#include <openssl/aead.h>

class PairingCipher {
  public:
    PairingCipher(const uint8_t* key_material, size_t key_material_len);
    ~PairingCipher();
    PairingCipher(const PairingCipher&) = delete;
    PairingCipher& operator=(const PairingCipher&) = delete;

    // Bytes written to out (capacity out_len), or nothing on failure. Each
    // success moves its direction's counter on; a failure leaves it.
    std::optional<size_t> Seal(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len);
    std::optional<size_t> Open(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len);

    // A sealed message is its plain text followed by the 16-byte tag.
    size_t SealedSize(size_t n) const;

  private:
    EVP_AEAD_CTX context_;
    uint64_t open_counter_ = 0;
    uint64_t seal_counter_ = 0;
};
