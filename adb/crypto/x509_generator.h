#pragma once

// The self-signed certificate that presents an adb key in a TLS handshake.

#include <string>

#include <openssl/base.h>
#include <openssl/x509.h>

namespace adb {
namespace crypto {

// A version 3 certificate for pkey (not null), serial 1, valid for 3650
// days from now, subject and issuer C=US, O=Android, CN=Adb, marked as a CA,
// signed with SHA-256 by pkey itself. Null on failure.
bssl::UniquePtr<X509> MakeSelfSignedCertificate(EVP_PKEY* pkey);

// Appends the extension built from its configuration text, with cert as
// issuer and subject. False when the text builds no extension.
bool AddCertificateExtension(X509* cert, int nid, const char* value);

// One PEM block labelled CERTIFICATE, or "" on failure.
std::string CertificateToPem(X509* cert);

}  // namespace crypto
}  // namespace adb
