/*
 * Serializes a private key to unencrypted PKCS #8 PEM text through an in-memory BIO.
 */
#include "adb/crypto/key.h"

#include <android-base/logging.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

namespace adb {
namespace crypto {

std::string Key::EncodePrivateKeyPem(EVP_PKEY* pkey) {
    bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr,
                                               nullptr)) {
        LOG(ERROR) << "PEM_write_bio_PKCS8PrivateKey failed";
        return "";
    }
    // The buffer belongs to the BIO, so its bytes are copied into the returned string before the
    // BIO is freed.
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio.get(), &memory);
    if (memory == nullptr || memory->data == nullptr || memory->length == 0) {
        LOG(ERROR) << "BIO_get_mem_ptr failed";
        return "";
    }
    return std::string(memory->data, memory->length);
}

}  // namespace crypto
}  // namespace adb
