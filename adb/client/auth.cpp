#include "adb/client/auth.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "adb/adb_io.h"
#include "adb/adb_utils.h"
#include "adb/crypto/android_public_key.h"
#include "adb/crypto/key.h"
#include "adb/crypto/rsa_2048_key.h"
#include "adb/crypto/x509_generator.h"
#include "adb/sysdeps/env.h"
#include "adb/tls/adb_ca_list.h"
#include "adb/tls/tls_connection.h"

namespace {

constexpr char kUserKeyName[] = "adbkey";
constexpr char kPublicKeySuffix[] = ".pub";
constexpr char kVendorKeySuffix[] = ".adb_key";
constexpr char kVendorKeysVariable[] = "ADB_VENDOR_KEYS";

// Fingerprint (32 raw bytes, ordered as unsigned bytes) to key. Entries are
// only ever added. Never destroyed: detached TLS threads may still look keys
// up while the process exits.
std::map<std::string, std::shared_ptr<RSA>>& loaded_keys = *new std::map<std::string, std::shared_ptr<RSA>>;
std::mutex& loaded_keys_mutex = *new std::mutex;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::shared_ptr<RSA> share_rsa(RSA* key) {
    return std::shared_ptr<RSA>(key, RSA_free);
}

// The RSA key inside a parsed private key, or null for none or another kind.
std::shared_ptr<RSA> rsa_of(EVP_PKEY* pkey) {
    RSA* rsa = pkey ? EVP_PKEY_get1_RSA(pkey) : nullptr;
    return rsa ? share_rsa(rsa) : nullptr;
}

// Writes the private key's PEM text to a fresh file beside `file`, made with
// mode 0600 whatever the umask, and flushes it to disk. Returns the
// temporary path, or "" after logging.
std::string write_private_key_beside(const std::string& file, const std::string& pem) {
    std::string temporary = file + ".XXXXXX";
    android::base::unique_fd fd(mkostemp(&temporary[0], O_CLOEXEC));
    if (fd.get() < 0) {
        PLOG(ERROR) << "Failed to open " << file;
        return "";
    }
    if (pem.empty() || fchmod(fd.get(), 0600) != 0 || !writex(fd.get(), pem) ||
        fsync(fd.get()) != 0) {
        LOG(ERROR) << "Failed to write key";
        unlink(temporary.c_str());
        return "";
    }
    return temporary;
}

// Writes the public key text to a new file named after the private key's
// temporary file (unique while that exists), with mode 0666 less the umask,
// and flushes it. Returns its path, or "" after logging. A folder standing at
// the public key's place could never be replaced: refused before anything
// else is.
std::string write_public_key_beside(const std::string& private_temporary,
                                    const std::string& public_file, const std::string& text) {
    struct stat st;
    if (lstat(public_file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        PLOG(ERROR) << "failed to write public key";
        return "";
    }
    std::string temporary = private_temporary + kPublicKeySuffix;
    android::base::unique_fd fd(TEMP_FAILURE_RETRY(
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)));
    if (fd.get() < 0) {
        PLOG(ERROR) << "failed to write public key";
        return "";
    }
    if (!writex(fd.get(), text) || fsync(fd.get()) != 0) {
        PLOG(ERROR) << "failed to write public key";
        unlink(temporary.c_str());
        return "";
    }
    return temporary;
}

}  // namespace

std::string user_key_path() {
    return adb_config_dir_path() + "/" + kUserKeyName;
}

std::set<std::string> vendor_key_paths() {
    std::optional<std::string> value = getenv_optional(kVendorKeysVariable);
    if (!value) return {};
    std::vector<std::string> pieces = android::base::Split(*value, ":");
    return std::set<std::string>(pieces.begin(), pieces.end());
}

std::string key_fingerprint(const RSA* key) {
    uint8_t* der = nullptr;
    int length = i2d_RSA_PUBKEY(key, &der);
    if (length <= 0) {
        LOG(ERROR) << "failed to encode RSA public key";
        return "";
    }
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(der, length, reinterpret_cast<uint8_t*>(&digest[0]));
    OPENSSL_free(der);
    return digest;
}

std::shared_ptr<RSA> read_rsa_private_key(const std::string& path) {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "re"), fclose);
    if (!file) {
        PLOG(ERROR) << "Failed to open '" << path << "'";
        return nullptr;
    }
    bssl::UniquePtr<EVP_PKEY> pkey(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    std::shared_ptr<RSA> rsa = rsa_of(pkey.get());
    if (!rsa) {
        LOG(ERROR) << "Failed to read key from '" << path << "'";
        ERR_print_errors_fp(stderr);
    }
    return rsa;
}

std::shared_ptr<RSA> rsa_private_key_from_pem(const std::string& pem) {
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), pem.size()));
    bssl::UniquePtr<EVP_PKEY> pkey(
            bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::shared_ptr<RSA> rsa = rsa_of(pkey.get());
    ERR_clear_error();
    return rsa;
}

bool add_key_file(const std::string& path) {
    std::shared_ptr<RSA> key = read_rsa_private_key(path);
    if (!key) return false;

    std::lock_guard<std::mutex> lock(loaded_keys_mutex);
    std::string fingerprint = key_fingerprint(key.get());
    if (fingerprint.empty()) return false;  // the key could not even be encoded

    bool inserted = loaded_keys.emplace(fingerprint, key).second;
    LOG(INFO) << (inserted ? "loaded new" : "ignored already-loaded") << " key from '" << path
              << "' with fingerprint " << adb::tls::Sha256ToHex(fingerprint);
    return true;
}

bool load_keys(const std::string& path) {
    LOG(INFO) << "load_keys '" << path << "'...";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        PLOG(ERROR) << "load_keys: failed to stat '" << path << "'";
        return false;
    }
    if (S_ISREG(st.st_mode)) return add_key_file(path);
    if (!S_ISDIR(st.st_mode)) {
        LOG(ERROR) << "load_keys: unexpected type for '" << path << "': 0x" << std::hex
                   << st.st_mode;
        return false;
    }

    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) {
        PLOG(ERROR) << "load_keys: failed to open directory '" << path << "'";
        return false;
    }
    bool any_loaded = false;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string entry_path = path + "/" + name;
        if (android::base::EndsWith(name, kVendorKeySuffix)) {
            if (add_key_file(entry_path)) any_loaded = true;
        } else {
            LOG(INFO) << "skipped non-adb_key '" << entry_path << "'";
        }
    }
    return any_loaded;
}

bool generate_key(const std::string& file) {
    LOG(INFO) << "generate_key(" << file << ")...";
    std::optional<adb::crypto::Key> key = adb::crypto::GenerateRsa2048Key();
    if (!key) {
        LOG(ERROR) << "Unable to create key";
        return false;
    }
    std::string public_key;
    const RSA* rsa = EVP_PKEY_get0_RSA(key->GetEvpPkey());
    if (rsa == nullptr || !adb::crypto::AndroidPublicKeyText(&public_key, rsa)) {
        LOG(ERROR) << "failed to calculate public key";
        return false;
    }

    // Both files are written in full beside their places first. The private
    // key goes into place before the public one: every user of the public key
    // recomputes it from the private key, so a failure at any step leaves
    // either the old pair or the new private key, never an old private key
    // beside a new public one. The private key always gets mode 0600: a
    // permissive mode or a symbolic link at the path is never inherited
    // (rename replaces the link itself).
    std::string temporary =
            write_private_key_beside(file, adb::crypto::Key::EncodePrivateKeyPem(key->GetEvpPkey()));
    if (temporary.empty()) return false;

    const std::string public_file = file + kPublicKeySuffix;
    std::string public_temporary = write_public_key_beside(temporary, public_file, public_key);
    if (public_temporary.empty()) {
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        PLOG(ERROR) << "Failed to write key";
        unlink(temporary.c_str());
        unlink(public_temporary.c_str());
        return false;
    }
    if (rename(public_temporary.c_str(), public_file.c_str()) != 0) {
        PLOG(ERROR) << "failed to write public key";
        unlink(public_temporary.c_str());
        return false;
    }
    return true;
}

bool ensure_user_key() {
    std::string path = user_key_path();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        LOG(INFO) << "User key '" << path << "' does not exist...";
        if (!generate_key(path)) {
            LOG(ERROR) << "Failed to generate new key";
            return false;
        }
    }
    return add_key_file(path);
}

void adb_auth_init() {
    LOG(INFO) << "adb_auth_init...";
    if (!ensure_user_key()) {
        LOG(ERROR) << "Failed to load (or generate) user key";
        return;
    }
    for (const std::string& path : vendor_key_paths()) {
        load_keys(path);
    }
}

std::deque<std::shared_ptr<RSA>> adb_auth_get_private_keys() {
    std::lock_guard<std::mutex> lock(loaded_keys_mutex);
    std::deque<std::shared_ptr<RSA>> keys;
    for (const auto& entry : loaded_keys) keys.push_back(entry.second);
    return keys;
}

bool public_key_text_of(std::string* out, const std::string& path) {
    std::shared_ptr<RSA> key = read_rsa_private_key(path);
    return key && adb::crypto::AndroidPublicKeyText(out, key.get());
}

std::string user_public_key_text() {
    std::string text;
    if (!public_key_text_of(&text, user_key_path())) return "";
    return text;
}

bssl::UniquePtr<EVP_PKEY> load_user_private_key() {
    std::shared_ptr<RSA> key = read_rsa_private_key(user_key_path());
    if (!key) return nullptr;
    bssl::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
    if (!pkey || !EVP_PKEY_set1_RSA(pkey.get(), key.get())) {
        LOG(ERROR) << "Failed to allocate key";
        return nullptr;
    }
    return pkey;
}

int keygen_command(const char* file) {
    return generate_key(file) ? 0 : 1;
}

int pubkey_command(const char* file) {
    std::string text;
    if (!public_key_text_of(&text, file)) return 1;
    text += "\n";
    return writex(STDOUT_FILENO, text) ? 0 : 1;
}

extern "C" int adb_generate_key_pair(const char* path) {
    return keygen_command(path);
}

int adb_tls_set_certificate(SSL* ssl) {
    LOG(INFO) << "adb_tls_set_certificate";
    // A device that names no issuers leaves an empty list rather than none.
    const STACK_OF(X509_NAME)* issuers = SSL_get_client_CA_list(ssl);
    if (issuers == nullptr || sk_X509_NAME_num(issuers) == 0) {
        LOG(INFO) << "No client CA list. Trying with default certificate.";
        return 1;
    }
    for (size_t i = 0; i < sk_X509_NAME_num(issuers); ++i) {
        std::optional<std::string> hex = adb::tls::KeyHashFromIssuer(sk_X509_NAME_value(issuers, i));
        if (!hex) continue;
        LOG(INFO) << "Checking for fingerprint match [" << *hex << "]";
        std::optional<std::string> fingerprint = adb::tls::HexToSha256(*hex);
        if (!fingerprint) continue;

        std::lock_guard<std::mutex> lock(loaded_keys_mutex);
        auto match = loaded_keys.find(*fingerprint);
        if (match == loaded_keys.end()) {
            LOG(INFO) << "No match for [" << *hex << "]";
            continue;
        }
        LOG(INFO) << "Got SHA256 match on a key";
        bssl::UniquePtr<EVP_PKEY> evp_pkey(EVP_PKEY_new());
        CHECK(EVP_PKEY_set1_RSA(evp_pkey.get(), match->second.get()));
        bssl::UniquePtr<X509> cert = adb::crypto::MakeSelfSignedCertificate(evp_pkey.get());
        if (cert) {
            adb::tls::TlsConnection::InstallCertificateAndKey(
                    ssl, adb::crypto::CertificateToPem(cert.get()),
                    adb::crypto::Key::EncodePrivateKeyPem(evp_pkey.get()));
        }
        return 1;
    }
    return 1;
}
