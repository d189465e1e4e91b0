#include "AdbKeyPairCheck.h"

#include <cstdint>
#include <vector>

#include <openssl/base64.h>
#include <openssl/rsa.h>

#include "adb/crypto/android_public_key.h"
#include "client/auth.h"

namespace AdbKeyPairCheck {

namespace {

constexpr char kPublicKeyForm[] = "base64 of the 524-byte adb public key record, a space, then user@host";

// The first word of the text (up to a space or line break), decoded; nothing
// when it is not base64.
std::optional<std::string> decodedFirstWord(const std::string& text) {
    const size_t end = text.find_first_of(" \t\r\n");
    const std::string word = text.substr(0, end);
    size_t size = 0;
    if (word.empty() || !EVP_DecodedLength(&size, word.size())) return std::nullopt;
    std::string bytes(size, '\0');
    if (!EVP_DecodeBase64(reinterpret_cast<uint8_t*>(&bytes[0]), &size, bytes.size(),
                          reinterpret_cast<const uint8_t*>(word.data()), word.size())) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

std::optional<std::string> problemWith(const std::string& keyText, const std::string& pubKeyText) {
    std::shared_ptr<RSA> key = rsa_private_key_from_pem(keyText);
    if (!key) return "the private key is not an RSA private key in PEM form (\"-----BEGIN PRIVATE KEY-----\" ...)";
    if (RSA_check_key(key.get()) != 1) return "the private key's numbers do not make a valid RSA key";
    uint8_t record[adb::crypto::kAndroidPublicKeyRecordSize];
    if (!adb::crypto::encode_android_public_key(key.get(), record, sizeof(record))) {
        return "the private key is not a 2048-bit RSA key, the only size adb keys have";
    }
    std::optional<std::string> given = decodedFirstWord(pubKeyText);
    if (!given || given->size() != sizeof(record)) {
        return std::string("the public key is not in the adb public key form (") + kPublicKeyForm + ")";
    }
    if (given->compare(0, given->size(), reinterpret_cast<const char*>(record), sizeof(record)) != 0) {
        return std::string("the public key does not belong to the private key");
    }
    return std::nullopt;
}

}  // namespace AdbKeyPairCheck
