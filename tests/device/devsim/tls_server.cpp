/*
 * Builds the simulated device's TLS 1.3 server side: a throw-away P-256 key with a self-signed
 * certificate, and per connection an SSL session that demands a client certificate. The caller's
 * TlsClientCheck is attached to the session as ex data. VerifyClient reads it during the
 * handshake, records the client key's fingerprint and accepts only keys whose fingerprint matches
 * a trusted entry. IssuerHints turns the same trusted list into the CA names sent with the
 * certificate request.
 */
#include "devsim/tls_server.h"

#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/pool.h>
#include <openssl/x509.h>

namespace devsim {
namespace {

// A single ex-data slot for all sessions, allocated on the first call; later calls return the same
// index.
int CheckIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Only the public key of the peer's first certificate is compared; the other certificates of the
// chain are not looked at here. A session with no attached check, or a client that sent no
// certificate, gets certificate_required.
enum ssl_verify_result_t VerifyClient(SSL* ssl, uint8_t* out_alert) {
    auto* check = static_cast<TlsClientCheck*>(SSL_get_ex_data(ssl, CheckIndex()));
    const STACK_OF(CRYPTO_BUFFER)* chain = SSL_get0_peer_certificates(ssl);
    if (!check || !chain || sk_CRYPTO_BUFFER_num(chain) == 0) {
        *out_alert = SSL_AD_CERTIFICATE_REQUIRED;
        return ssl_verify_invalid;
    }
    X509* leaf = X509_parse_from_buffer(sk_CRYPTO_BUFFER_value(chain, 0));
    EVP_PKEY* key = leaf ? X509_get_pubkey(leaf) : nullptr;
    // An unparsable certificate or key leaves fingerprint empty, which the loop below never
    // accepts, so the result is bad_certificate.
    std::string fingerprint = key ? PublicKeyFingerprint(key) : "";
    // Key and certificate are freed before the comparison; only the fingerprint string is kept.
    EVP_PKEY_free(key);
    X509_free(leaf);
    check->client_fingerprint_hex = HexUpper(fingerprint);
    for (const TrustedKey& trusted : check->trusted) {
        if (!fingerprint.empty() && trusted.fingerprint() == fingerprint) {
            check->accepted = true;
            return ssl_verify_ok;
        }
    }
    *out_alert = SSL_AD_BAD_CERTIFICATE;
    return ssl_verify_invalid;
}

// Builds one name per trusted key, with O fixed and CN the upper-case hex fingerprint. Any failure
// frees the partial list and returns null, which makes session setup fail. An empty trusted list
// yields an empty, non-null stack.
STACK_OF(X509_NAME)* IssuerHints(const std::vector<TrustedKey>& trusted) {
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    if (!names) return nullptr;
    for (const TrustedKey& key : trusted) {
        X509_NAME* name = X509_NAME_new();
        std::string hex = HexUpper(key.fingerprint());
        if (!name ||
            !X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                        reinterpret_cast<const uint8_t*>("AdbKey-0"), -1, -1, 0) ||
            !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const uint8_t*>(hex.c_str()), -1, -1, 0) ||
            !sk_X509_NAME_push(names, name)) {
            X509_NAME_free(name);
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            return nullptr;
        }
    }
    return names;
}

}  // namespace

// Uses a shared_ptr over the private constructor. On a failed return the shared_ptr's destructor
// frees whatever key_ and cert_ already hold.
std::shared_ptr<TlsServerIdentity> TlsServerIdentity::Create(std::string* error) {
    auto identity = std::shared_ptr<TlsServerIdentity>(new TlsServerIdentity);
    EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    identity->key_ = EVP_PKEY_new();
    // key_ owns ec only after EVP_PKEY_assign_EC_KEY succeeds, so on failure ec is freed by hand.
    if (!ec || !identity->key_ || !EC_KEY_generate_key(ec) ||
        !EVP_PKEY_assign_EC_KEY(identity->key_, ec)) {
        EC_KEY_free(ec);
        *error = "cannot generate the device's TLS key";
        return nullptr;
    }
    X509* cert = X509_new();
    // cert_ is stored before any check, so the destructor frees it if a later step fails.
    identity->cert_ = cert;
    X509_NAME* name = cert ? X509_get_subject_name(cert) : nullptr;
    // Version value 2 means X.509 v3. The certificate is valid from now for 365 days, and subject
    // and issuer are both CN=devsim; it is signed with its own key using SHA-256.
    if (!cert || !X509_set_version(cert, 2) || !ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 365) ||
        !X509_set_pubkey(cert, identity->key_) || !name ||
        !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const uint8_t*>("devsim"), -1, -1, 0) ||
        !X509_set_issuer_name(cert, name) || !X509_sign(cert, identity->key_, EVP_sha256())) {
        *error = "cannot make the device's TLS certificate";
        return nullptr;
    }
    return identity;
}

TlsServerIdentity::~TlsServerIdentity() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

SSL* MakeTlsServerSession(const TlsServerIdentity& identity, TlsClientCheck* check,
                          std::string* error) {
    // Each session gets its own context, carrying the shared identity and this connection's
    // trusted list.
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_use_certificate(ctx, identity.certificate()) ||
        !SSL_CTX_use_PrivateKey(ctx, identity.key())) {
        SSL_CTX_free(ctx);
        *error = "cannot set up the TLS context";
        return nullptr;
    }
    // Disables session tickets, so no connection can resume an earlier session.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_custom_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyClient);
    STACK_OF(X509_NAME)* hints = IssuerHints(check->trusted);
    if (!hints) {
        SSL_CTX_free(ctx);
        *error = "cannot build the issuer hints";
        return nullptr;
    }
    // The context takes ownership of hints.
    SSL_CTX_set_client_CA_list(ctx, hints);
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session keeps its own reference
    // check is stored without ownership. On failure, freeing the session also drops the last
    // reference to the context.
    if (!ssl || !SSL_set_ex_data(ssl, CheckIndex(), check)) {
        SSL_free(ssl);
        *error = "cannot make the TLS session";
        return nullptr;
    }
    return ssl;
}

}  // namespace devsim
