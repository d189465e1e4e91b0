#include "AdbKeyPairStore.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "Foundation/FileSystem.h"
#include "generated_key_pairs.h"
#include "support/temp_dir.h"

namespace {

const char kSaved[] = "ADB Key Pair Saved! Please restart app to take effect.";

// An RSA key of `bits` in unencrypted PKCS #8 PEM.
std::string rsaKeyPem(unsigned bits) {
    bssl::UniquePtr<RSA> rsa(RSA_new());
    bssl::UniquePtr<BIGNUM> e(BN_new());
    BN_set_word(e.get(), RSA_F4);
    EXPECT_EQ(1, RSA_generate_key_ex(rsa.get(), bits, e.get(), nullptr));
    bssl::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
    EVP_PKEY_set1_RSA(pkey.get(), rsa.get());
    bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(1, PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr));
    const uint8_t* data = nullptr;
    size_t size = 0;
    BIO_mem_contents(bio.get(), &data, &size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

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
    const GeneratedKeyPair& a = keyPairA();
    const GeneratedKeyPair& b = keyPairB();
    ASSERT_FALSE(a.key.empty());
    ASSERT_FALSE(b.key.empty());
    const std::string a_pub_elsewhere = a.pub.substr(0, a.pub.find(' ')) + " someone@elsewhere\n";
    struct Case {
        const char* why;
        std::string key;
        std::string pub;
        bool blockPrivate;  // a folder stands where the private key's file must go
        std::string message;
        std::string keyAfter;
        std::string pubAfter;
    } const cases[] = {
            {"nothing changed: nothing written, still the notice", a.key, a.pub, false, kSaved, a.key, a.pub},
            {"both changed", b.key, b.pub, false, kSaved, b.key, b.pub},
            {"only the public key's user@host changed", a.key, a_pub_elsewhere, false, kSaved, a.key,
             a_pub_elsewhere},
            {"a failed private key leaves the public key alone", b.key, b.pub, true, "Save [adbkey] ERROR: ", "",
             a.pub},
    };
    for (const Case& c : cases) {
        TempDir home;
        AdbKeyPairStore store(home.path());
        ASSERT_EQ(kSaved, store.saveADBKey(a.key, a.pub)) << c.why;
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

// Texts the adb server could not use once restarted: nothing is written,
// and the message says what is wrong.
TEST(AdbKeyPairStoreTest, AnUnusablePairIsNotSavedAndSaysWhy) {
    const GeneratedKeyPair& a = keyPairA();
    const GeneratedKeyPair& b = keyPairB();
    std::string cut = a.key;
    cut.erase(cut.size() / 2, 40);
    std::string spoiled = a.pub;
    spoiled[10] = spoiled[10] == 'A' ? 'B' : 'A';
    const std::string short_key = rsaKeyPem(1024);
    struct Case {
        const char* why;
        std::string key;
        std::string pub;
        const char* reason;
    } const cases[] = {
            {"a typed word for the private key", "garbage", a.pub, "the private key is not an RSA private key"},
            {"an empty private key", "", a.pub, "the private key is not an RSA private key"},
            {"a private key with a piece cut out", cut, a.pub, "the private key is not an RSA private key"},
            {"a 1024-bit private key", short_key, a.pub, "not a 2048-bit RSA key"},
            {"a typed word for the public key", a.key, "garbage", "not in the adb public key form"},
            {"an empty public key", a.key, "", "not in the adb public key form"},
            {"the private key as the public key", a.key, a.key, "not in the adb public key form"},
            {"another pair's public key", a.key, b.pub, "does not belong to the private key"},
            {"a public key with a changed byte", a.key, spoiled, "does not belong to the private key"},
            {"both halves new, but of different pairs", b.key, a.pub, "does not belong to the private key"},
    };
    for (const Case& c : cases) {
        TempDir home;
        AdbKeyPairStore store(home.path());
        ASSERT_EQ(kSaved, store.saveADBKey(a.key, a.pub)) << c.why;
        testing::internal::CaptureStderr();
        std::string message = store.saveADBKey(c.key, c.pub);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, message.rfind(AdbKeyPairStore::kNotSavedMessage, 0)) << c.why << ": " << message;
        EXPECT_NE(std::string::npos, message.find(c.reason)) << c.why << ": " << message;
        EXPECT_EQ(a.key, readFile(store.adbKeyPath())) << c.why;
        EXPECT_EQ(a.pub, readFile(store.adbPubKeyPath())) << c.why;
        EXPECT_EQ(std::string::npos, log.find(a.key.substr(40, 40))) << "the key itself is never logged";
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
    ASSERT_EQ(kSaved, store.saveADBKey(keyPairA().key, keyPairA().pub));
    // The private key cannot be replaced while a folder stands at its path.
    ASSERT_EQ(0, unlink(store.adbKeyPath().c_str()));
    ASSERT_EQ(0, mkdir(store.adbKeyPath().c_str(), 0700));
    std::string message;
    EXPECT_FALSE(store.generateNewADBKey(&message));
    EXPECT_EQ(std::string::npos, message.find("GENERATED")) << message;
    EXPECT_NE(std::string::npos, message.find("FAILED")) << message;
    EXPECT_EQ(keyPairA().pub, readFile(store.adbPubKeyPath()));
}

TEST(AdbKeyPairStoreTest, ImportTable) {
    const GeneratedKeyPair& a = keyPairA();
    const GeneratedKeyPair& b = keyPairB();
    TempDir picked;
    const std::string folder = picked.path() + "/folder";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string key_file = picked.path() + "/my-key.pem";
    const std::string pub_file = picked.path() + "/phone.pub";
    const std::string notes = picked.path() + "/notes.txt";
    const std::string encrypted = picked.path() + "/encrypted.pem";
    const std::string binary = picked.path() + "/binary.pub";
    const std::string broken_key = picked.path() + "/adbkey";
    const std::string broken_pub = picked.path() + "/adbkey.pub";
    const std::string other_pub = picked.path() + "/other.pub";
    writeFile(key_file, b.key);
    writeFile(pub_file, b.pub);
    writeFile(notes, "hello\n");
    writeFile(encrypted, "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAA==\n");
    writeFile(binary, std::string("\xFF\xFE\x00\x01", 4));
    writeFile(broken_key, "-----BEGIN PRIVATE KEY-----\nMIIEvQ==\n-----END PRIVATE KEY-----\n");
    writeFile(broken_pub, "QUFBQQ== me@box\n");
    writeFile(other_pub, b.pub);
    const std::string neither = std::string(": ") + AdbKeyPairStore::kNeitherKeyNorPub;

    struct Case {
        const char* why;
        std::vector<std::string> paths;
        std::string message;  // with `keyAfter` and `pubAfter` the texts and files after
        std::string keyAfter;
        std::string pubAfter;
    } const cases[] = {
            {"a new pair among files that are not taken in",
             {folder, key_file, pub_file, notes, encrypted, binary},
             std::string(kSaved) + "\n\nNot taken in:\n" + notes + neither + "\n" + encrypted + neither + "\n" +
                     binary + ": not UTF-8 text",
             b.key, b.pub},
            {"the public half first", {pub_file, key_file}, kSaved, b.key, b.pub},
            {"a broken key with its .pub", {broken_key, broken_pub}, "", "", ""},
            {"only the new private key: the old public key does not fit", {key_file}, "", b.key, a.pub},
            {"only another public key", {other_pub}, "", a.key, a.pub},
            {"files of which none is a key", {folder, notes, binary},
             std::string(AdbKeyPairStore::kImportFailedMessage) + notes + neither + "\n" + binary +
                     ": not UTF-8 text",
             a.key, a.pub},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir home;
        AdbKeyPairStore store(home.path());
        ASSERT_EQ(kSaved, store.saveADBKey(a.key, a.pub));
        std::string key_text = store.loadADBKey().text;
        std::string pub_text = store.loadADBPubKey().text;
        testing::internal::CaptureStderr();
        std::string message = store.importADBKeyFromFiles(c.paths, &key_text, &pub_text);
        std::string log = testing::internal::GetCapturedStderr();
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, message);
            EXPECT_EQ(c.keyAfter, key_text);
            EXPECT_EQ(c.pubAfter, pub_text);
            EXPECT_EQ(c.keyAfter, readFile(store.adbKeyPath()));
            EXPECT_EQ(c.pubAfter, readFile(store.adbPubKeyPath()));
            EXPECT_EQ(0600u, modeOf(store.adbKeyPath()));
        } else {
            // Refused: the files stay byte for byte, the message says why.
            EXPECT_EQ(0u, message.rfind(AdbKeyPairStore::kNotSavedMessage, 0)) << message;
            EXPECT_EQ(a.key, readFile(store.adbKeyPath()));
            EXPECT_EQ(a.pub, readFile(store.adbPubKeyPath()));
        }
        EXPECT_EQ(std::string::npos, log.find(b.key.substr(40, 40))) << "the key itself is never logged";
    }

    // What the log tells of each kind of file.
    TempDir home;
    AdbKeyPairStore store(home.path());
    std::string key_text;
    std::string pub_text;
    testing::internal::CaptureStderr();
    store.importADBKeyFromFiles({folder, key_file, pub_file, binary}, &key_text, &pub_text);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("-> Ignore, path " + folder + " is directory")) << log;
    EXPECT_NE(std::string::npos, log.find("-> Loading as adbkey: " + key_file)) << log;
    EXPECT_NE(std::string::npos, log.find("-> Loading as adbkey.pub: " + pub_file)) << log;
    EXPECT_NE(std::string::npos, log.find("-> Ignore, path " + binary + " is not UTF-8 text")) << log;
}

TEST(AdbKeyPairStoreTest, APubFileHoldingAPrivateKeyFillsBoth) {
    TempDir home;
    TempDir picked;
    AdbKeyPairStore store(home.path());
    const std::string both = picked.path() + "/odd.pub";
    writeFile(both, keyPairA().key);
    std::string key_text;
    std::string pub_text;
    std::string message = store.importADBKeyFromFiles({both}, &key_text, &pub_text);
    EXPECT_EQ(keyPairA().key, key_text);
    EXPECT_EQ(keyPairA().key, pub_text);
    // ... but a private key is no public key: nothing is saved.
    EXPECT_EQ(0u, message.rfind(AdbKeyPairStore::kNotSavedMessage, 0)) << message;
}
