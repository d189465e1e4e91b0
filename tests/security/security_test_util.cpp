/*
 * Builds the helpers the TLS tests share: RSA identities with a self-signed certificate and PEM
 * texts, PKCS#8 key files, connected Unix stream socket pairs, and a log capture. LogCapture
 * installs a logger that appends each message and a newline to one process-wide string guarded by
 * one mutex. Constructing a capture clears that string, text() copies it under the same lock, and
 * destruction hands logging back to the stderr logger.
 */
#include "security_test_util.h"

#include <sys/socket.h>

#include <mutex>

#include <android-base/logging.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "adb/crypto/key.h"
#include "adb/crypto/x509_generator.h"

namespace {

std::mutex& log_mutex() {
    // Heap-allocated and never deleted, so the mutex and the buffer outlive static destruction and
    // stay usable from the logger callback while the process exits.
    static auto* m = new std::mutex;
    return *m;
}

std::string& log_text() {
    static auto* t = new std::string;
    return *t;
}

}  // namespace

std::string TestIdentity::spki() const {
    uint8_t* der = nullptr;
    // i2d_PUBKEY allocates the DER buffer itself because der starts null; a length of zero or
    // below means encoding failed, and an empty string is returned.
    int length = i2d_PUBKEY(pkey.get(), &der);
    if (length <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), length);
    OPENSSL_free(der);
    return out;
}

TestIdentity make_identity(int bits) {
    TestIdentity id;
    bssl::UniquePtr<RSA> rsa(RSA_new());
    bssl::UniquePtr<BIGNUM> e(BN_new());
    BN_set_word(e.get(), RSA_F4);
    RSA_generate_key_ex(rsa.get(), bits, e.get(), nullptr);
    id.pkey.reset(EVP_PKEY_new());
    // set1 takes its own reference to the RSA key, so id.pkey keeps it alive after rsa releases
    // its reference on return.
    EVP_PKEY_set1_RSA(id.pkey.get(), rsa.get());
    bssl::UniquePtr<X509> cert = adb::crypto::MakeSelfSignedCertificate(id.pkey.get());
    id.cert_pem = adb::crypto::CertificateToPem(cert.get());
    id.key_pem = adb::crypto::Key::EncodePrivateKeyPem(id.pkey.get());
    return id;
}

bool write_key_file(const std::string& path, EVP_PKEY* pkey) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = PEM_write_PKCS8PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    return ok;
}

bool make_socket_pair(android::base::unique_fd* a, android::base::unique_fd* b) {
    int fds[2];
    // SOCK_CLOEXEC keeps both ends out of child processes; on failure a and b are left as they
    // were.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a->reset(fds[0]);
    b->reset(fds[1]);
    return true;
}

LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> lock(log_mutex());
        log_text().clear();
    }
    // The logger is process-wide, so two live captures share a single buffer and a later
    // constructor clears what an earlier one had gathered; tag, file and line are dropped and only
    // the message text is kept.
    android::base::SetLogger([](android::base::LogId, android::base::LogSeverity, const char*,
                                const char*, unsigned int, const char* message) {
        std::lock_guard<std::mutex> lock(log_mutex());
        log_text() += message;
        log_text() += '\n';
    });
}

LogCapture::~LogCapture() {
    // This restores the stderr logger, not whatever logger was installed before the capture.
    android::base::SetLogger(android::base::StderrLogger);
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(log_mutex());
    return log_text();
}
