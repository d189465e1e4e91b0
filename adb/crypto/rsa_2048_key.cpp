/*
 * Generates a fresh 2048-bit RSA key and wraps it as a Key tagged RSA_2048.
 */
#include "adb/crypto/rsa_2048_key.h"

#include <android-base/logging.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

namespace adb {
namespace crypto {

std::optional<Key> GenerateRsa2048Key() {
    bssl::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
    bssl::UniquePtr<BIGNUM> exponent(BN_new());
    bssl::UniquePtr<RSA> rsa(RSA_new());
    if (!pkey || !exponent || !rsa) {
        LOG(ERROR) << "Failed to allocate key";
        return std::nullopt;
    }
    // RSA_F4 is 65537. EVP_PKEY_set1_RSA takes its own reference, so freeing rsa on return leaves
    // the key inside pkey alive.
    if (!BN_set_word(exponent.get(), RSA_F4) ||
        !RSA_generate_key_ex(rsa.get(), 2048, exponent.get(), nullptr) ||
        !EVP_PKEY_set1_RSA(pkey.get(), rsa.get())) {
        return std::nullopt;
    }
    return Key(std::move(pkey), KeyAlgorithm::RSA_2048);
}

}  // namespace crypto
}  // namespace adb
