#include "SettingsStore.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Security/Keychain.h"
#include "SettingsKeys.h"
#include "support/temp_dir.h"

TEST(SettingsKeysTest, TheTableHoldsEveryKeyOnceWithItsWidget) {
    std::set<std::string> keys;
    int switches = 0;
    int text_fields = 0;
    for (const SettingsKeyInfo& info : kSettingsKeys) {
        EXPECT_TRUE(keys.insert(info.key).second) << info.key;
        switches += info.widget == SettingsWidget::Switch;
        text_fields += info.widget == SettingsWidget::TextField;
    }
    EXPECT_EQ(keys.size(), 20u);
    EXPECT_EQ(switches, 10);
    EXPECT_EQ(text_fields, 9);
    EXPECT_EQ(kSettingsKeys.back().key, std::string("mode"));
    EXPECT_EQ(kSettingsKeys.back().widget, SettingsWidget::None);
    EXPECT_EQ(std::string(SettingsKey::VncPassword), "vnc-password");
    EXPECT_EQ(std::string(SettingsKey::PowerOffOnClose), "power-off-on-close");
}

TEST(SettingsStoreTest, LoadGivesWhatSaveStoredAcrossARestart) {
    TempDir tmp;
    {
        security::Keychain keychain(tmp.path());
        SettingsStore store(keychain);
        EXPECT_EQ(store.loadValue(SettingsKey::StayAwake), std::nullopt) << "no defaults are stored";
        EXPECT_TRUE(store.saveValue(false, SettingsKey::StayAwake));
        EXPECT_TRUE(store.saveValue(true, SettingsKey::TurnScreenOff));
        EXPECT_TRUE(store.saveValue(std::string(""), SettingsKey::MaxSize));
        EXPECT_TRUE(store.saveValue(std::string("true"), SettingsKey::VideoEncoder));
        EXPECT_TRUE(store.saveValue(std::string("fe80::1"), SettingsKey::AdbHost));
        EXPECT_TRUE(store.saveValue(std::string("vnc"), SettingsKey::Mode));
        EXPECT_TRUE(store.saveValue(std::string("adb"), SettingsKey::Mode));
    }
    security::Keychain keychain(tmp.path());
    SettingsStore store(keychain);
    EXPECT_EQ(store.loadValue(SettingsKey::StayAwake), SettingsValue(false)) << "a switch saved off loads off";
    EXPECT_EQ(store.loadValue(SettingsKey::TurnScreenOff), SettingsValue(true));
    EXPECT_EQ(store.loadValue(SettingsKey::MaxSize), SettingsValue(std::string("")))
            << "a cleared field stores the empty text, not nothing";
    EXPECT_EQ(store.loadValue(SettingsKey::VideoEncoder), SettingsValue(std::string("true")))
            << "the text \"true\" stays a text";
    EXPECT_EQ(store.loadValue(SettingsKey::AdbHost), SettingsValue(std::string("fe80::1")));
    EXPECT_EQ(store.loadValue(SettingsKey::Mode), SettingsValue(std::string("adb")));
    EXPECT_EQ(store.loadValue(SettingsKey::VncHost), std::nullopt);
}

TEST(SettingsStoreTest, UnreadableStoredDataLoadsAsNothingWithoutQuotingIt) {
    TempDir tmp;
    security::Keychain keychain(tmp.path());
    std::string error;
    ASSERT_TRUE(keychain.save("org.vistle.app.settings", SettingsKey::VncPassword, "{\"hidden-42\"", &error));
    SettingsStore store(keychain);
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.loadValue(SettingsKey::VncPassword), std::nullopt);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("vnc-password"), std::string::npos) << log;
    EXPECT_EQ(log.find("hidden-42"), std::string::npos) << log;
}

TEST(SettingsStoreTest, ASecretNeverReachesTheLog) {
    TempDir tmp;
    const std::string secret = "pa55-w0rd-\xff";  // not UTF-8: refused
    security::Keychain keychain(tmp.path());
    SettingsStore store(keychain);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.saveValue(secret, SettingsKey::VncPassword));
    EXPECT_TRUE(store.saveValue(std::string("pa55-w0rd"), SettingsKey::VncPassword));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("pa55"), std::string::npos) << log;
    EXPECT_EQ(store.loadValue(SettingsKey::VncPassword), SettingsValue(std::string("pa55-w0rd")));
}

TEST(SettingsStoreTest, TheSharedStoreLivesInTheDataRootsKeychain) {
    TempDir tmp;
    setenv("VISTLE_DATA_DIR", tmp.path().c_str(), 1);  // this test's process only
    SettingsStore::save(true, SettingsKey::EnableAudio);
    SettingsStore::save(std::string("5555"), SettingsKey::AdbPort);
    EXPECT_EQ(SettingsStore::load(SettingsKey::EnableAudio), SettingsValue(true));
    const std::string folder = tmp.path() + "/Library/Keychain";
    struct stat st {};
    ASSERT_EQ(stat((folder + "/keychain.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    security::Keychain restarted(folder);
    EXPECT_EQ(SettingsStore(restarted).loadValue(SettingsKey::AdbPort), SettingsValue(std::string("5555")));
}
