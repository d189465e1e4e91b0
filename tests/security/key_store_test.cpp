// The key store: key files created in a temporary HOME, the public-key
// record checked field by field against values recomputed here, the loaded
// table and the vendor keys.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>
#include <openssl/base64.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "adb/adb_utils.h"
#include "adb/client/auth.h"
#include "adb/crypto/android_public_key.h"
#include "adb/crypto/rsa_2048_key.h"
#include "security_test_util.h"
#include "support/temp_home.h"

namespace {

using adb::crypto::kAndroidPublicKeyRecordSize;

mode_t file_mode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string read_file(const std::string& path) {
    std::string content;
    android::base::ReadFileToString(path, &content);
    return content;
}

bssl::UniquePtr<BIGNUM> le_number(const uint8_t* bytes, size_t size) {
    return bssl::UniquePtr<BIGNUM>(BN_le2bn(bytes, size, nullptr));
}

uint32_t le32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Checks every field of a record against the key, computing the expected
// values by other means than the encoder does.
void expect_record_matches(const std::vector<uint8_t>& record, const RSA* key) {
    ASSERT_EQ(kAndroidPublicKeyRecordSize, record.size());
    const BIGNUM* n = RSA_get0_n(key);
    bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());

    EXPECT_EQ(64u, le32(&record[0]));

    // n0inv * n == -1 (mod 2^32)
    uint32_t n0inv = le32(&record[4]);
    bssl::UniquePtr<BIGNUM> product(BN_new());
    bssl::UniquePtr<BIGNUM> n0inv_bn(BN_new());
    ASSERT_TRUE(BN_set_word(n0inv_bn.get(), n0inv));
    ASSERT_TRUE(BN_mul(product.get(), n0inv_bn.get(), n, ctx.get()));
    ASSERT_TRUE(BN_add_word(product.get(), 1));
    ASSERT_TRUE(BN_mask_bits(product.get(), 32));
    EXPECT_TRUE(BN_is_zero(product.get()));

    bssl::UniquePtr<BIGNUM> modulus = le_number(&record[8], 256);
    EXPECT_EQ(0, BN_cmp(modulus.get(), n));

    // rr == 2^4096 mod n, by modular exponentiation
    bssl::UniquePtr<BIGNUM> two(BN_new());
    bssl::UniquePtr<BIGNUM> power(BN_new());
    bssl::UniquePtr<BIGNUM> expected_rr(BN_new());
    ASSERT_TRUE(BN_set_word(two.get(), 2));
    ASSERT_TRUE(BN_set_word(power.get(), 4096));
    ASSERT_TRUE(BN_mod_exp(expected_rr.get(), two.get(), power.get(), n, ctx.get()));
    bssl::UniquePtr<BIGNUM> rr = le_number(&record[264], 256);
    EXPECT_EQ(0, BN_cmp(rr.get(), expected_rr.get()));

    EXPECT_EQ(BN_get_word(RSA_get0_e(key)), le32(&record[520]));
}

std::vector<uint8_t> decode_base64(const std::string& text) {
    size_t max = 0;
    EXPECT_TRUE(EVP_DecodedLength(&max, text.size()));
    std::vector<uint8_t> out(max);
    size_t length = 0;
    EXPECT_TRUE(EVP_DecodeBase64(out.data(), &length, out.size(),
                                 reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    out.resize(length);
    return out;
}

bssl::UniquePtr<RSA> read_pem_rsa(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    bssl::UniquePtr<EVP_PKEY> pkey(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    fclose(f);
    return bssl::UniquePtr<RSA>(pkey ? EVP_PKEY_get1_RSA(pkey.get()) : nullptr);
}

class KeyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("ADB_VENDOR_KEYS");
        setenv("LOGNAME", "tester", 1);
        setenv("HOSTNAME", "testhost", 1);
    }
    std::string config_dir() { return home_.path() + "/.android"; }
    std::string key_path() { return adb_config_dir_path() + "/adbkey"; }

    TempHome home_;
};

TEST_F(KeyStoreTest, ServerStartCreatesKeyPairAndLoadsIt) {
    adb_auth_init();

    std::string path = key_path();
    EXPECT_EQ(0600u, file_mode(path));
    std::string pem = read_file(path);
    EXPECT_TRUE(android::base::StartsWith(pem, "-----BEGIN PRIVATE KEY-----\n"));
    bssl::UniquePtr<RSA> rsa = read_pem_rsa(path);
    ASSERT_TRUE(rsa);
    EXPECT_EQ(2048u, RSA_bits(rsa.get()));
    EXPECT_EQ(65537u, BN_get_word(RSA_get0_e(rsa.get())));

    std::string pub = read_file(path + ".pub");
    ASSERT_GT(pub.size(), 700u);
    EXPECT_EQ(" tester@testhost", pub.substr(700));
    EXPECT_EQ('=', pub[699]);
    std::vector<uint8_t> record = decode_base64(pub.substr(0, 700));
    expect_record_matches(record, rsa.get());
    EXPECT_EQ(std::vector<uint8_t>({0x40, 0, 0, 0}), std::vector<uint8_t>(record.begin(), record.begin() + 4));
    EXPECT_EQ(std::vector<uint8_t>({1, 0, 1, 0}), std::vector<uint8_t>(record.end() - 4, record.end()));

    auto keys = adb_auth_get_private_keys();
    ASSERT_EQ(1u, keys.size());
    EXPECT_EQ(0, BN_cmp(RSA_get0_n(keys[0].get()), RSA_get0_n(rsa.get())));
    EXPECT_EQ(pub, user_public_key_text());
}

TEST_F(KeyStoreTest, RestartKeepsTableAndAddsRegeneratedKeyBeside) {
    LogCapture log;
    adb_auth_init();
    adb_auth_init();
    EXPECT_TRUE(log.contains("ignored already-loaded key from '" + key_path() + "'"));
    ASSERT_EQ(1u, adb_auth_get_private_keys().size());

    ASSERT_EQ(0, keygen_command(key_path().c_str()));
    adb_auth_init();
    auto keys = adb_auth_get_private_keys();
    ASSERT_EQ(2u, keys.size());
    EXPECT_LT(key_fingerprint(keys[0].get()), key_fingerprint(keys[1].get()));
}

TEST_F(KeyStoreTest, RegeneratingReplacesPermissiveFileWithPrivateOne) {
    std::string path = key_path();
    ASSERT_TRUE(android::base::WriteStringToFile("old", path));
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    ASSERT_EQ(0, keygen_command(path.c_str()));
    EXPECT_EQ(0600u, file_mode(path));
    EXPECT_TRUE(read_pem_rsa(path));
}

TEST_F(KeyStoreTest, KeygenSetsItsModeItselfAndLeavesTheUmask) {
    mode_t saved = umask(0);
    int result = keygen_command(key_path().c_str());
    mode_t during = umask(saved);
    ASSERT_EQ(0, result);
    EXPECT_EQ(0u, during);
    EXPECT_EQ(0600u, file_mode(key_path()));
}

TEST_F(KeyStoreTest, RegeneratingReplacesSymbolicLinkNotItsTarget) {
    std::string path = key_path();
    std::string target = home_.path() + "/elsewhere";
    adb_config_dir_path();
    ASSERT_TRUE(android::base::WriteStringToFile("untouched", target));
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    ASSERT_EQ(0, keygen_command(path.c_str()));
    EXPECT_EQ("untouched", read_file(target));
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, file_mode(path));
}

TEST_F(KeyStoreTest, FailedGenerationKeepsOldKeyAndLeavesNoTemporaryFile) {
    std::string path = key_path();
    ASSERT_EQ(0, keygen_command(path.c_str()));
    std::string old_key = read_file(path);
    // The public key cannot be written where a folder stands.
    ASSERT_EQ(0, unlink((path + ".pub").c_str()));
    ASSERT_EQ(0, mkdir((path + ".pub").c_str(), 0700));

    LogCapture log;
    EXPECT_EQ(1, keygen_command(path.c_str()));
    EXPECT_TRUE(log.contains("failed to write public key"));
    EXPECT_EQ(old_key, read_file(path));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config_dir())) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::vector<std::string>({"adbkey", "adbkey.pub"}), names);
}

TEST_F(KeyStoreTest, KeygenIntoMissingFolderFails) {
    LogCapture log;
    std::string path = home_.path() + "/missing/adbkey";
    EXPECT_EQ(1, keygen_command(path.c_str()));
    EXPECT_TRUE(log.contains("Failed to open " + path));
    // The app's entry reports the same failure.
    EXPECT_EQ(1, adb_generate_key_pair(path.c_str()));
    EXPECT_EQ(0, adb_generate_key_pair(key_path().c_str()));
}

TEST_F(KeyStoreTest, APrivateKeyThatCannotTakeItsPlaceLeavesThePublicKeyAlone) {
    std::string path = key_path();
    ASSERT_EQ(0, keygen_command(path.c_str()));
    std::string old_public = read_file(path + ".pub");
    // The new private key cannot replace a folder standing at its path.
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));

    LogCapture log;
    EXPECT_EQ(1, keygen_command(path.c_str()));
    EXPECT_TRUE(log.contains("Failed to write key"));
    EXPECT_EQ(old_public, read_file(path + ".pub"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config_dir())) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::vector<std::string>({"adbkey", "adbkey.pub"}), names);
}

TEST_F(KeyStoreTest, ThePublicKeyFileMatchesThePrivateKeyAndFollowsTheUmask) {
    std::string path = key_path();
    mode_t saved = umask(027);
    int result = keygen_command(path.c_str());
    umask(saved);
    ASSERT_EQ(0, result);
    std::string text;
    ASSERT_TRUE(public_key_text_of(&text, path));
    EXPECT_EQ(text, read_file(path + ".pub"));
    EXPECT_EQ(0640u, file_mode(path + ".pub"));
    EXPECT_EQ(0600u, file_mode(path));
}

TEST_F(KeyStoreTest, CorruptUserKeyIsNeitherLoadedNorReplaced) {
    std::string path = key_path();
    ASSERT_TRUE(android::base::WriteStringToFile("not a key", path));
    LogCapture log;
    adb_auth_init();
    EXPECT_TRUE(log.contains("Failed to read key from '" + path + "'"));
    EXPECT_TRUE(log.contains("Failed to load (or generate) user key"));
    EXPECT_EQ("not a key", read_file(path));
    EXPECT_TRUE(adb_auth_get_private_keys().empty());
    EXPECT_EQ("", user_public_key_text());
}

TEST_F(KeyStoreTest, VendorKeysFromFilesAndFolders) {
    std::string dir = home_.path() + "/vendor";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    TestIdentity a = make_identity();
    TestIdentity extra = make_identity();
    ASSERT_TRUE(write_key_file(dir + "/a.adb_key", a.pkey.get()));
    ASSERT_TRUE(android::base::WriteStringToFile("text", dir + "/b.txt"));
    ASSERT_EQ(0, mkdir((dir + "/c.adb_key").c_str(), 0700));
    std::string file = home_.path() + "/extra.pem";
    ASSERT_TRUE(write_key_file(file, extra.pkey.get()));
    ASSERT_EQ(0, keygen_command(key_path().c_str()));

    setenv("ADB_VENDOR_KEYS", (dir + ":" + dir + "::" + file + ":" + key_path()).c_str(), 1);
    EXPECT_EQ(4u, vendor_key_paths().size());  // "", dir, file, user key

    LogCapture log;
    adb_auth_init();
    std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("load_keys: failed to stat ''"));
    EXPECT_NE(std::string::npos, text.find("skipped non-adb_key '" + dir + "/b.txt'"));
    EXPECT_NE(std::string::npos, text.find("Failed to read key from '" + dir + "/c.adb_key'"));
    EXPECT_NE(std::string::npos, text.find("loaded new key from '" + dir + "/a.adb_key'"));
    EXPECT_NE(std::string::npos, text.find("ignored already-loaded key from '" + key_path() + "'"));

    auto keys = adb_auth_get_private_keys();
    ASSERT_EQ(3u, keys.size());
    for (size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(key_fingerprint(keys[i - 1].get()), key_fingerprint(keys[i].get()));
    }
}

TEST(VendorKeyPaths, SplitSortedWithoutDuplicates) {
    struct Case {
        const char* value;  // null: unset
        std::set<std::string> expected;
    };
    const Case cases[] = {
            {nullptr, {}},
            {"", {""}},
            {"b:a:b", {"a", "b"}},
            {"a::b", {"", "a", "b"}},
            {"/k/x.adb_key", {"/k/x.adb_key"}},
    };
    for (const Case& c : cases) {
        if (c.value) {
            setenv("ADB_VENDOR_KEYS", c.value, 1);
        } else {
            unsetenv("ADB_VENDOR_KEYS");
        }
        EXPECT_EQ(c.expected, vendor_key_paths()) << (c.value ? c.value : "(unset)");
    }
}

TEST(AndroidPublicKey, RefusesOtherSizesAndShortBuffers) {
    TestIdentity small = make_identity(1024);
    TestIdentity large = make_identity(3072);
    TestIdentity right = make_identity(2048);
    std::vector<uint8_t> buffer(kAndroidPublicKeyRecordSize);
    EXPECT_FALSE(adb::crypto::encode_android_public_key(small.rsa(), buffer.data(), buffer.size()));
    EXPECT_FALSE(adb::crypto::encode_android_public_key(large.rsa(), buffer.data(), buffer.size()));
    EXPECT_FALSE(adb::crypto::encode_android_public_key(right.rsa(), buffer.data(), 523));
    ASSERT_TRUE(adb::crypto::encode_android_public_key(right.rsa(), buffer.data(), buffer.size()));
    expect_record_matches(buffer, right.rsa());
}

TEST(AndroidPublicKey, GeneratedKeyIsRsa2048WithF4) {
    std::optional<adb::crypto::Key> key = adb::crypto::GenerateRsa2048Key();
    ASSERT_TRUE(key);
    EXPECT_EQ(adb::crypto::KeyAlgorithm::RSA_2048, key->GetKeyAlgorithm());
    const RSA* rsa = EVP_PKEY_get0_RSA(key->GetEvpPkey());
    ASSERT_NE(nullptr, rsa);
    EXPECT_EQ(2048u, RSA_bits(rsa));
    EXPECT_EQ(65537u, BN_get_word(RSA_get0_e(rsa)));
    std::string pem = adb::crypto::Key::EncodePrivateKeyPem(key->GetEvpPkey());
    EXPECT_TRUE(android::base::StartsWith(pem, "-----BEGIN PRIVATE KEY-----\n"));
}

TEST_F(KeyStoreTest, PubkeyCommandPrintsTextAndLineFeed) {
    ASSERT_EQ(0, keygen_command(key_path().c_str()));
    std::string capture = home_.path() + "/stdout";
    int saved = dup(STDOUT_FILENO);
    int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
    int result = pubkey_command(key_path().c_str());
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(0, result);
    EXPECT_EQ(read_file(key_path() + ".pub") + "\n", read_file(capture));
    EXPECT_EQ(1, pubkey_command((home_.path() + "/nothing").c_str()));
}

TEST_F(KeyStoreTest, UserPrivateKeyMatchesFile) {
    EXPECT_EQ(nullptr, load_user_private_key());
    adb_auth_init();
    bssl::UniquePtr<EVP_PKEY> pkey = load_user_private_key();
    ASSERT_TRUE(pkey);
    bssl::UniquePtr<RSA> rsa = read_pem_rsa(key_path());
    EXPECT_EQ(0, BN_cmp(RSA_get0_n(EVP_PKEY_get0_RSA(pkey.get())), RSA_get0_n(rsa.get())));
}

}  // namespace
