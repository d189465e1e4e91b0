#pragma once

// How a device names, among the issuers it accepts, the adb keys it trusts:
// an issuer whose organizationName is "AdbKey-0" carries the key's SHA-256
// fingerprint as 64 hexadecimal digits in its commonName.

#include <optional>
#include <string>
#include <string_view>

#include <openssl/base.h>
#include <openssl/x509.h>

namespace adb {
namespace tls {

// The commonName of an issuer that names an adb key; none for any other
// issuer. issuer must not be null.
std::optional<std::string> KeyHashFromIssuer(const X509_NAME* issuer);

// The text of the first entry with the attribute nid; none when absent or empty.
std::optional<std::string> NameFieldText(const X509_NAME* name, int nid);

// 64 upper-case hexadecimal digits of a 32-byte fingerprint.
std::string Sha256ToHex(std::string_view sha256);

// The 32 bytes of a 64-digit fingerprint text (either case); none otherwise.
std::optional<std::string> HexToSha256(std::string_view hex);

}  // namespace tls
}  // namespace adb
