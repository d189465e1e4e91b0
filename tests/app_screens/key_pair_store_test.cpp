#include "AdbKeyPairStore.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "Foundation/FileSystem.h"
#include "support/temp_dir.h"

namespace {

const char kSaved[] = "ADB Key Pair Saved! Please restart app to take effect.";
const char kPrivateKey[] = "-----BEGIN PRIVATE KEY-----\nMIIEvQ==\n-----END PRIVATE KEY-----\n";

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path) {
    std::string error;
    return foundation::readFile(path, &error).value_or("<unreadable>");
}

}  // namespace

TEST(AdbKeyPairStoreTest, LoadingMissingFilesGivesEmptyTextsAndAlerts) {
    TempDir home;
    AdbKeyPairStore store(home.path());
    EXPECT_EQ(home.path() + "/.android/adbkey", store.adbKeyPath());
    EXPECT_EQ(home.path() + "/.android/adbkey.pub", store.adbPubKeyPath());
    AdbKeyPairStore::Loaded key = store.loadADBKey();
    AdbKeyPairStore::Loaded pub = store.loadADBPubKey();
    EXPECT_EQ("", key.text);
    EXPECT_EQ(0u, key.alert.value_or("").rfind("Load ADB Key Failed: ", 0)) << key.alert.value_or("");
    EXPECT_EQ(0u, pub.alert.value_or("").rfind("Load ADB PubKey Failed: ", 0)) << pub.alert.value_or("");
}

TEST(AdbKeyPairStoreTest, SaveMatrix) {
    struct Case {
        const char* why;
        std::string key;
        std::string pub;
        bool blockPrivate;  // a folder stands where the private key's file must go
        std::string message;
        std::string keyAfter;
        std::string pubAfter;
    } const cases[] = {
            {"nothing changed: nothing written, still the notice", "old key", "old pub", false, kSaved, "old key",
             "old pub"},
            {"both changed", "new key", "new pub", false, kSaved, "new key", "new pub"},
            {"only the public key changed", "old key", "new pub", false, kSaved, "old key", "new pub"},
            {"a failed private key leaves the public key alone", "new key", "new pub", true,
             "Save [adbkey] ERROR: ", "", "old pub"},
    };
    for (const Case& c : cases) {
        TempDir home;
        AdbKeyPairStore store(home.path());
        ASSERT_EQ(kSaved, store.saveADBKey("old key", "old pub")) << c.why;
        if (c.blockPrivate) {
            ASSERT_EQ(0, unlink(store.adbKeyPath().c_str()));
            ASSERT_EQ(0, mkdir(store.adbKeyPath().c_str(), 0700));
        }
        std::string message = store.saveADBKey(c.key, c.pub);
        EXPECT_EQ(0u, message.rfind(c.message, 0)) << c.why << ": " << message;
        if (!c.blockPrivate) {
            EXPECT_EQ(c.keyAfter, readFile(store.adbKeyPath())) << c.why;
            EXPECT_EQ(0600u, modeOf(store.adbKeyPath())) << c.why;
        }
        EXPECT_EQ(c.pubAfter, readFile(store.adbPubKeyPath())) << c.why;
        EXPECT_EQ(0700u, modeOf(home.path() + "/.android")) << c.why;
    }
}

TEST(AdbKeyPairStoreTest, GenerateWritesAPrivatePairIntoAFreshHome) {
    TempDir home;
    AdbKeyPairStore store(home.path());
    std::string message;
    ASSERT_TRUE(store.generateNewADBKey(&message));
    ASSERT_EQ("New ADB key pair GENERATED.\nPlease RESTART the app for the new key pair to take effect.", message);
    const std::string key = readFile(store.adbKeyPath());
    const std::string pub = readFile(store.adbPubKeyPath());
    EXPECT_EQ(0600u, modeOf(store.adbKeyPath()));
    EXPECT_EQ(0700u, modeOf(home.path() + "/.android"));
    EXPECT_EQ(key, store.loadADBKey().text);
    EXPECT_EQ(pub, store.loadADBPubKey().text);
    // The private key is an RSA-2048 key in PKCS #8 form; the public key a
    // base64 record, a space and user@host.
    EXPECT_EQ(0u, key.find("-----BEGIN PRIVATE KEY-----"));
    BIO* bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, pkey);
    EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_id(pkey));
    EXPECT_EQ(2048u, EVP_PKEY_bits(pkey));
    EVP_PKEY_free(pkey);
    EXPECT_NE(std::string::npos, pub.find(' '));
    EXPECT_NE(std::string::npos, pub.find('@'));

    // A second generation changes both files.
    ASSERT_TRUE(store.generateNewADBKey(&message));
    EXPECT_NE(key, readFile(store.adbKeyPath()));
    EXPECT_NE(pub, readFile(store.adbPubKeyPath()));
}

TEST(AdbKeyPairStoreTest, AFailedGenerationIsReportedAndKeepsTheOldPair) {
    TempDir home;
    AdbKeyPairStore store(home.path());
    ASSERT_EQ(kSaved, store.saveADBKey("old key", "old pub"));
    // The private key cannot be replaced while a folder stands at its path.
    ASSERT_EQ(0, unlink(store.adbKeyPath().c_str()));
    ASSERT_EQ(0, mkdir(store.adbKeyPath().c_str(), 0700));
    std::string message;
    EXPECT_FALSE(store.generateNewADBKey(&message));
    EXPECT_EQ(std::string::npos, message.find("GENERATED")) << message;
    EXPECT_NE(std::string::npos, message.find("FAILED")) << message;
    EXPECT_EQ("old pub", readFile(store.adbPubKeyPath()));
}

TEST(AdbKeyPairStoreTest, ImportTable) {
    TempDir home;
    TempDir picked;
    AdbKeyPairStore store(home.path());
    ASSERT_EQ(kSaved, store.saveADBKey("old key", "old pub"));
    const std::string folder = picked.path() + "/folder";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string key_file = picked.path() + "/my-key.pem";
    const std::string pub_file = picked.path() + "/phone.pub";
    const std::string notes = picked.path() + "/notes.txt";
    const std::string encrypted = picked.path() + "/encrypted.pem";
    const std::string binary = picked.path() + "/binary.pub";
    writeFile(key_file, kPrivateKey);
    writeFile(pub_file, "QUFBQQ== me@box\n");
    writeFile(notes, "hello\n");
    writeFile(encrypted, "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAA==\n");
    writeFile(binary, std::string("\xFF\xFE\x00\x01", 4));

    std::string key_text = store.loadADBKey().text;
    std::string pub_text = store.loadADBPubKey().text;
    testing::internal::CaptureStderr();
    std::vector<std::string> messages = store.importADBKeyFromFiles(
            {folder, key_file, pub_file, notes, encrypted, binary}, &key_text, &pub_text);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(kPrivateKey, key_text);
    EXPECT_EQ("QUFBQQ== me@box\n", pub_text);
    EXPECT_EQ(kPrivateKey, readFile(store.adbKeyPath()));
    EXPECT_EQ("QUFBQQ== me@box\n", readFile(store.adbPubKeyPath()));
    EXPECT_EQ(0600u, modeOf(store.adbKeyPath()));
    // One save per file read: the key, the .pub, the notes and the encrypted key.
    EXPECT_EQ(std::vector<std::string>(4, kSaved), messages);
    EXPECT_NE(std::string::npos, log.find("-> Ignore, path " + folder + " is directory")) << log;
    EXPECT_NE(std::string::npos, log.find("-> Loading as adbkey: " + key_file)) << log;
    EXPECT_NE(std::string::npos, log.find("-> Loading as adbkey.pub: " + pub_file)) << log;
    EXPECT_NE(std::string::npos, log.find("-> Ignore, path " + binary + " is not UTF-8 text")) << log;
    EXPECT_EQ(std::string::npos, log.find("MIIEvQ==")) << "the key itself is never logged";
}

TEST(AdbKeyPairStoreTest, APubFileHoldingAPrivateKeyFillsBoth) {
    TempDir home;
    TempDir picked;
    AdbKeyPairStore store(home.path());
    const std::string both = picked.path() + "/odd.pub";
    writeFile(both, kPrivateKey);
    std::string key_text;
    std::string pub_text;
    store.importADBKeyFromFiles({both}, &key_text, &pub_text);
    EXPECT_EQ(kPrivateKey, key_text);
    EXPECT_EQ(kPrivateKey, pub_text);
}
