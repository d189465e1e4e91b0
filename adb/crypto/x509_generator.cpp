/*
 * Builds a self-signed certificate around a key and renders certificates as PEM.
 * MakeSelfSignedCertificate fills in validity, the public key, and one name used as both subject
 * and issuer. It then adds three extensions through AddCertificateExtension and signs last, so the
 * signature covers every field. CertificateToPem copies the result out of a memory BIO.
 */
#include "adb/crypto/x509_generator.h"

#include <android-base/logging.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace adb {
namespace crypto {

namespace {

// Ten years of 365 days, 3650 days in all; leap days are not counted.
constexpr long kCertificateLifetimeSeconds = 10L * 365 * 24 * 60 * 60;  // 315360000

}  // namespace

bool AddCertificateExtension(X509* cert, int nid, const char* value) {
    std::string text(value);
    X509V3_CTX context;
    // With cert as both issuer and subject, the subject key identifier built from "hash" is taken
    // from cert's own public key.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, text.c_str());
    if (extension == nullptr) return false;
    // X509_add_ext stores a copy, so the built extension is freed here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    return true;
}

bssl::UniquePtr<X509> MakeSelfSignedCertificate(EVP_PKEY* pkey) {
    CHECK(pkey);
    bssl::UniquePtr<X509> cert(X509_new());
    if (!cert) {
        LOG(ERROR) << "Unable to allocate x509 container";
        return nullptr;
    }

    // Version numbers are zero-based, so 2 marks an X.509 version 3 certificate, the version that
    // carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_get_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_get_notAfter(cert.get()), kCertificateLifetimeSeconds);

    if (!X509_set_pubkey(cert.get(), pkey)) {
        LOG(ERROR) << "Unable to set x509 public key";
        return nullptr;
    }

    X509_NAME* name = X509_get_subject_name(cert.get());
    if (name == nullptr) {
        LOG(ERROR) << "Unable to get x509 subject name";
        return nullptr;
    }
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Android"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Adb"), -1, -1, 0);
    // The issuer is the subject name just filled in, which makes the certificate self-issued.
    if (!X509_set_issuer_name(cert.get(), name)) {
        LOG(ERROR) << "Unable to set x509 issuer name";
        return nullptr;
    }

    // This runs after X509_set_pubkey, which the hash-based key identifier needs.
    AddCertificateExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddCertificateExtension(cert.get(), NID_key_usage,
                            "critical,keyCertSign,cRLSign,digitalSignature");
    AddCertificateExtension(cert.get(), NID_subject_key_identifier, "hash");

    if (X509_sign(cert.get(), pkey, EVP_sha256()) <= 0) {
        LOG(ERROR) << "Unable to sign x509 certificate";
        return nullptr;
    }
    return cert;
}

std::string CertificateToPem(X509* cert) {
    bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) {
        LOG(ERROR) << "PEM_write_bio_X509 failed";
        return "";
    }
    // The BUF_MEM is owned by the BIO, so the PEM text is copied out before the BIO is freed.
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
