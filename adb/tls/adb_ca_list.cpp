/*
 * Reads an adb key's fingerprint from a certificate issuer name, and turns SHA-256 fingerprints
 * into 64 upper-case hexadecimal digits and back. KeyHashFromIssuer reads the name twice through
 * NameFieldText. The organizationName must equal the marker exactly before the commonName is
 * returned, unchecked.
 */
#include "adb/tls/adb_ca_list.h"

#include <openssl/nid.h>

#include <vector>

#include <android-base/logging.h>

namespace adb {
namespace tls {

namespace {

constexpr char kAdbKeyOrganization[] = "AdbKey-0";
constexpr size_t kSha256Size = 32;

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> NameFieldText(const X509_NAME* name, int nid) {
    // A null buffer asks only for the length, without the terminating zero; the second call gets a
    // buffer one byte longer to hold it.
    int length = X509_NAME_get_text_by_NID(name, nid, nullptr, -1);
    if (length <= 0) return std::nullopt;
    std::vector<char> buffer(length + 1, '\0');
    CHECK(X509_NAME_get_text_by_NID(name, nid, buffer.data(), static_cast<int>(buffer.size())));
    // Built from the C string, so the text stops at the first zero byte in the entry.
    return std::string(buffer.data());
}

std::optional<std::string> KeyHashFromIssuer(const X509_NAME* issuer) {
    CHECK(issuer);
    std::optional<std::string> organization = NameFieldText(issuer, NID_organizationName);
    if (!organization || *organization != kAdbKeyOrganization) return std::nullopt;
    return NameFieldText(issuer, NID_commonName);
}

std::string Sha256ToHex(std::string_view sha256) {
    CHECK_EQ(sha256.size(), kSha256Size);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * kSha256Size);
    for (unsigned char byte : sha256) {
        // High nibble first: the byte 0x3A gives "3A".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xf];
    }
    return hex;
}

std::optional<std::string> HexToSha256(std::string_view hex) {
    if (hex.size() != 2 * kSha256Size) return std::nullopt;
    std::string bytes;
    bytes.reserve(kSha256Size);
    // Pairs of digits, high first, so "3a" and "3A" both give 0x3A; a single non-hex character
    // rejects the whole text.
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit_value(hex[i]);
        int low = hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            LOG(ERROR) << "SHA256 string has invalid non-hex chars";
            return std::nullopt;
        }
        bytes += static_cast<char>((high << 4) | low);
    }
    return bytes;
}

}  // namespace tls
}  // namespace adb
