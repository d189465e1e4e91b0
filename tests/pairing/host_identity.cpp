/*
 * Builds the shared host identity once, on the first call: it generates an RSA-2048 key,
 * self-signs a certificate with it, and stores both as PEM text. If either step fails, the
 * returned identity keeps empty strings.
 */
#include "host_identity.h"

#include "adb/crypto/key.h"
#include "adb/crypto/rsa_2048_key.h"
#include "adb/crypto/x509_generator.h"

const HostIdentity& host_identity() {
    static const HostIdentity* identity = [] {
        auto* id = new HostIdentity;
        auto key = adb::crypto::GenerateRsa2048Key();
        if (!key) return id;
        auto cert = adb::crypto::MakeSelfSignedCertificate(key->GetEvpPkey());
        if (!cert) return id;
        id->cert_pem = adb::crypto::CertificateToPem(cert.get());
        id->key_pem = adb::crypto::Key::EncodePrivateKeyPem(key->GetEvpPkey());
        return id;
    }();
    return *identity;
}
