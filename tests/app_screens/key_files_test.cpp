#include "AdbKeyFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(AdbKeyFilesTest, PathsSitInDotAndroid) {
    EXPECT_EQ("/d/Documents/.android/adbkey", AdbKeyFiles::keyPath("/d/Documents"));
    EXPECT_EQ("/d/Documents/.android/adbkey.pub", AdbKeyFiles::pubKeyPath("/d/Documents"));
}

TEST(AdbKeyFilesTest, SavingIntoAFreshHomeCreatesAPrivateFolderAndPrivateKey) {
    TempDir home;
    std::string error;
    const std::string key = AdbKeyFiles::keyPath(home.path());
    const std::string pub = AdbKeyFiles::pubKeyPath(home.path());
    ASSERT_TRUE(AdbKeyFiles::savePrivateKey(key, "-----BEGIN PRIVATE KEY-----\nAA\n", &error)) << error;
    ASSERT_TRUE(AdbKeyFiles::savePublicKey(pub, "QUFB user@host\n", &error)) << error;
    EXPECT_EQ(0700u, modeOf(home.path() + "/.android"));
    EXPECT_EQ(0600u, modeOf(key));
    EXPECT_EQ(0644u, modeOf(pub));
    EXPECT_EQ("-----BEGIN PRIVATE KEY-----\nAA\n", AdbKeyFiles::readText(key, &error).value_or("?"));
    EXPECT_EQ("QUFB user@host\n", AdbKeyFiles::readText(pub, &error).value_or("?"));

    // A key that was readable by others before is private after a save.
    ASSERT_EQ(0, chmod(key.c_str(), 0644));
    ASSERT_TRUE(AdbKeyFiles::savePrivateKey(key, "new", &error)) << error;
    EXPECT_EQ(0600u, modeOf(key));
    EXPECT_EQ("new", AdbKeyFiles::readText(key, &error).value_or("?"));
}

TEST(AdbKeyFilesTest, AFailedSaveKeepsTheOldKeyAndSaysWhy) {
    TempDir home;
    std::string error;
    const std::string key = AdbKeyFiles::keyPath(home.path());
    ASSERT_TRUE(AdbKeyFiles::savePrivateKey(key, "old", &error)) << error;
    // A folder in the temporary file's way cannot be written through, even by root.
    ASSERT_EQ(0, mkdir((home.path() + "/blocked").c_str(), 0700));
    ASSERT_EQ(0, mkdir((home.path() + "/blocked/.android").c_str(), 0700));
    ASSERT_EQ(0, mkdir((home.path() + "/blocked/.android/adbkey").c_str(), 0700));
    EXPECT_FALSE(AdbKeyFiles::savePrivateKey(AdbKeyFiles::keyPath(home.path() + "/blocked"), "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ("old", AdbKeyFiles::readText(key, &error).value_or("?"));
    EXPECT_FALSE(AdbKeyFiles::readText(home.path() + "/none", &error));
    EXPECT_FALSE(error.empty());
}

TEST(AdbKeyFilesTest, PickedFileKinds) {
    struct Case {
        const char* text;
        bool privateKey;
    } const texts[] = {
            {"-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n", true},
            {"junk before\n-----BEGIN PRIVATE KEY-----\n", true},
            {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIE\n", false},
            {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n", false},
            {"QUFBQUFB user@host\n", false},
            {"", false},
    };
    for (const Case& c : texts) EXPECT_EQ(c.privateKey, AdbKeyFiles::looksLikePrivateKey(c.text)) << c.text;

    struct Name {
        const char* path;
        bool pub;
    } const names[] = {
            {"/x/adbkey.pub", true}, {"/x/other.pub", true}, {"work.key.pub", true}, {"/x/adbkey", false},
            {"/x/adbkey.pub.txt", false}, {"/x/.pub", false}, {"/x.pub/adbkey", false}, {"/x/a.PUB", false},
    };
    for (const Name& n : names) EXPECT_EQ(n.pub, AdbKeyFiles::hasPubExtension(n.path)) << n.path;
}
