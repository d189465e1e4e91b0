// The self-signed certificate made from an adb key, and the issuer names and
// fingerprint texts by which a device names the keys it trusts.

#include <string>

#include <android-base/strings.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "adb/crypto/x509_generator.h"
#include "adb/tls/adb_ca_list.h"
#include "security_test_util.h"

namespace {

std::string name_text(X509_NAME* name, int nid) {
    char buffer[256] = {};
    if (X509_NAME_get_text_by_NID(name, nid, buffer, sizeof(buffer)) < 0) return "<none>";
    return buffer;
}

bssl::UniquePtr<X509_NAME> make_name(const char* organization, const char* common_name) {
    bssl::UniquePtr<X509_NAME> name(X509_NAME_new());
    if (organization) {
        X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_ASC,
                                   reinterpret_cast<const uint8_t*>(organization), -1, -1, 0);
    }
    if (common_name) {
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const uint8_t*>(common_name), -1, -1, 0);
    }
    return name;
}

TEST(SelfSignedCertificate, HoldsTheAgreedFields) {
    TestIdentity id = make_identity();
    bssl::UniquePtr<X509> cert = adb::crypto::MakeSelfSignedCertificate(id.pkey.get());
    ASSERT_TRUE(cert);

    EXPECT_EQ(2, X509_get_version(cert.get()));
    EXPECT_EQ(1, ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())));
    X509_NAME* subject = X509_get_subject_name(cert.get());
    EXPECT_EQ(0, X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())));
    ASSERT_EQ(3, X509_NAME_entry_count(subject));
    const int expected_nids[] = {NID_countryName, NID_organizationName, NID_commonName};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(expected_nids[i],
                  OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, i))));
    }
    EXPECT_EQ("US", name_text(subject, NID_countryName));
    EXPECT_EQ("Android", name_text(subject, NID_organizationName));
    EXPECT_EQ("Adb", name_text(subject, NID_commonName));

    int days = 0;
    int seconds = 0;
    ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                               X509_get0_notAfter(cert.get())));
    EXPECT_EQ(315360000L, days * 86400L + seconds);

    ASSERT_EQ(3, X509_get_ext_count(cert.get()));
    const int ext_nids[] = {NID_basic_constraints, NID_key_usage, NID_subject_key_identifier};
    const int critical[] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
        EXPECT_EQ(ext_nids[i], OBJ_obj2nid(X509_EXTENSION_get_object(ext))) << i;
        EXPECT_EQ(critical[i], X509_EXTENSION_get_critical(ext)) << i;
    }
    EXPECT_EQ(1, X509_check_ca(cert.get()));
    EXPECT_EQ(KU_KEY_CERT_SIGN | KU_CRL_SIGN | KU_DIGITAL_SIGNATURE,
              X509_get_key_usage(cert.get()));

    EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(cert.get()));
    bssl::UniquePtr<EVP_PKEY> public_key(X509_get_pubkey(cert.get()));
    EXPECT_EQ(1, EVP_PKEY_cmp(public_key.get(), id.pkey.get()));
    EXPECT_EQ(1, X509_verify(cert.get(), public_key.get()));
}

TEST(SelfSignedCertificate, PemTextReadsBackToTheSameCertificate) {
    TestIdentity id = make_identity();
    bssl::UniquePtr<X509> cert = adb::crypto::MakeSelfSignedCertificate(id.pkey.get());
    std::string pem = adb::crypto::CertificateToPem(cert.get());
    EXPECT_TRUE(android::base::StartsWith(pem, "-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(android::base::EndsWith(pem, "-----END CERTIFICATE-----\n"));
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), pem.size()));
    bssl::UniquePtr<X509> back(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(0, X509_cmp(cert.get(), back.get()));
}

TEST(FingerprintText, HexRoundTripAndRefusals) {
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
    const std::string hex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    EXPECT_EQ(hex, adb::tls::Sha256ToHex(bytes));
    EXPECT_EQ(bytes, adb::tls::HexToSha256(hex));
    std::string lower = hex;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    EXPECT_EQ(bytes, adb::tls::HexToSha256(lower));

    std::string high(32, '\xff');
    EXPECT_EQ(std::string(64, 'F'), adb::tls::Sha256ToHex(high));

    EXPECT_FALSE(adb::tls::HexToSha256(hex.substr(1)));
    EXPECT_FALSE(adb::tls::HexToSha256(hex + "0"));
    EXPECT_FALSE(adb::tls::HexToSha256(""));
    LogCapture log;
    std::string bad = hex;
    bad[10] = 'G';
    EXPECT_FALSE(adb::tls::HexToSha256(bad));
    EXPECT_TRUE(log.contains("SHA256 string has invalid non-hex chars"));
}

TEST(IssuerNames, OnlyAdbKeyOrganizationNamesAKey) {
    struct Case {
        const char* organization;
        const char* common_name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
            {"AdbKey-0", "ABCDEF", std::string("ABCDEF")},
            {"AdbKey-1", "ABCDEF", std::nullopt},
            {"adbkey-0", "ABCDEF", std::nullopt},
            {nullptr, "ABCDEF", std::nullopt},
            {"AdbKey-0", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        bssl::UniquePtr<X509_NAME> name = make_name(c.organization, c.common_name);
        EXPECT_EQ(c.expected, adb::tls::KeyHashFromIssuer(name.get()))
                << (c.organization ? c.organization : "-") << " / "
                << (c.common_name ? c.common_name : "-");
    }
}

TEST(IssuerNames, FieldTextOfFirstEntry) {
    bssl::UniquePtr<X509_NAME> name = make_name("first", "cn");
    X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_ASC,
                               reinterpret_cast<const uint8_t*>("second"), -1, -1, 0);
    EXPECT_EQ(std::string("first"), adb::tls::NameFieldText(name.get(), NID_organizationName));
    EXPECT_EQ(std::nullopt, adb::tls::NameFieldText(name.get(), NID_countryName));
}

}  // namespace
