/*
 * Checks the file-backed keychain store. Each case builds a Keychain on a temporary folder and
 * saves, finds and removes values by service and key. It then opens a second Keychain on the same
 * folder to check what reached keychain.json on disk. The cases also cover the 0700 and 0600 modes
 * the store enforces and its handling of damaged or unreadable files. They confirm that stored
 * values stay out of stderr and error text, and that saves from several threads all persist. The
 * helpers read permission bits and contents and plant raw file text.
 */
#include "Security/Keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using security::Keychain;

namespace {

const char kService[] = "org.vistle.app.settings";
// The tests search captured stderr and error strings for this value, and any hit fails them. It
// also appears inside several of the planted damaged files, so those cases show that damaged
// content is not echoed either.
const char kSecret[] = "s3cr3t-VNC-p4ss";

// Masking with 07777 keeps only the permission, setuid, setgid and sticky bits and drops the
// file-type bits. For example, a folder whose st_mode is 040700 compares as 0700. A failed stat
// records a failure but still returns the zeroed mode.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Copies the whole file through its stream buffer. A missing file gives an empty string, so a
// comparison against expected text fails instead of aborting the test.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    // The text is written as given, cut-short or not JSON, so the tests can plant damaged files
    // before a Keychain opens them. The temporary stream is flushed and closed at the end of the
    // statement.
    std::ofstream(path) << text;
}

}  // namespace

// The inner scope destroys the first Keychain before the mode checks and the restart, so the
// second instance sees only what was written to disk. Saving adb-host twice shows that a later
// save replaces the value, and the other.service entry shows that keys are kept apart per service.
TEST(KeychainTest, FileIs0600InAFolderOf0700AndSurvivesARestart) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/Library/Keychain";
    std::string error;
    {
        // The folder and its Library parent do not exist yet, so the first save must create them.
        Keychain keychain(folder);
        EXPECT_EQ(keychain.find(kService, "vnc-password"), std::nullopt);
        ASSERT_TRUE(keychain.save(kService, "vnc-password", kSecret, &error)) << error;
        ASSERT_TRUE(keychain.save(kService, "adb-host", "10.0.0.5", &error)) << error;
        ASSERT_TRUE(keychain.save(kService, "adb-host", "10.0.0.6", &error)) << error;
        ASSERT_TRUE(keychain.save("other.service", "adb-host", "elsewhere", &error)) << error;
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/keychain.json"), 0600u);

    Keychain restarted(folder);
    EXPECT_EQ(restarted.find(kService, "vnc-password"), kSecret);
    EXPECT_EQ(restarted.find(kService, "adb-host"), "10.0.0.6");
    EXPECT_EQ(restarted.find("other.service", "adb-host"), "elsewhere");
    EXPECT_EQ(restarted.find(kService, "never-saved"), std::nullopt);

    ASSERT_TRUE(restarted.remove(kService, "vnc-password", &error)) << error;
    // Removing a key that is already gone still returns true.
    ASSERT_TRUE(restarted.remove(kService, "vnc-password", &error)) << "removing nothing succeeds";
    // Fresh instances show that both the removal and the untouched entry were written back to the
    // file.
    EXPECT_EQ(Keychain(folder).find(kService, "vnc-password"), std::nullopt);
    EXPECT_EQ(Keychain(folder).find(kService, "adb-host"), "10.0.0.6");
}

// After a save, the folder is loosened to 0755 and the file to 0644. The next Keychain must
// tighten them back, still find the value, and warn with "open to other users". Capture spans both
// construction and the first find, because the warning may come from either.
TEST(KeychainTest, LooserModesOnDiskAreTightened) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/Keychain";
    std::string error;
    ASSERT_TRUE(Keychain(folder).save(kService, "k", "v", &error)) << error;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder + "/keychain.json").c_str(), 0644), 0);
    testing::internal::CaptureStderr();
    Keychain keychain(folder);
    EXPECT_EQ(keychain.find(kService, "k"), "v");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/keychain.json"), 0600u);
    EXPECT_NE(log.find("open to other users"), std::string::npos) << log;
}

TEST(KeychainTest, ADamagedFileIsReplacedWithAWarningAndKeptAside) {
    const char* damaged[] = {
        "{\"items\": {\"org.vistle.app.settings\": {\"vnc-password\": \"s3cr3t-VNC-p4ss",  // cut short
        "",
        "\x01\x02 not json",
        "[\"s3cr3t-VNC-p4ss\"]",
        "{\"items\": {\"svc\": {\"vnc-password\": 42}}}",
        "{\"items\": {\"svc\": \"s3cr3t-VNC-p4ss\"}}",
    };
    // Each text gets its own temporary folder. A truncated object, an empty file, text that is not
    // JSON, a top-level array, a number as a value and a service mapped to a string must all count
    // as damaged.
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        TempDir tmp;
        const std::string folder = tmp.path();
        const std::string file = folder + "/keychain.json";
        writeText(file, text);
        testing::internal::CaptureStderr();
        Keychain keychain(folder);
        // Damage must not throw or fail the open: the lookup simply finds nothing.
        EXPECT_EQ(keychain.find(kService, "vnc-password"), std::nullopt);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_EQ(log.find(kSecret), std::string::npos) << "a value reached the log: " << log;
        // The original bytes are kept as they were in keychain.json.damaged, and the replacement
        // file is created with mode 0600.
        EXPECT_EQ(contentsOf(file + ".damaged"), text);
        EXPECT_EQ(modeOf(file), 0600u);

        std::string error;
        // A save after the damage must still work and survive a reopen, so the store starts afresh
        // instead of staying broken.
        ASSERT_TRUE(keychain.save(kService, "adb-host", "h", &error)) << error;
        EXPECT_EQ(Keychain(folder).find(kService, "adb-host"), "h");
    }
}

TEST(KeychainTest, NoValueEverReachesALogLineOrAnErrorText) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/Keychain";
    std::string error;
    testing::internal::CaptureStderr();
    {
        Keychain keychain(folder);
        EXPECT_TRUE(keychain.save(kService, "vnc-password", kSecret, &error));
        EXPECT_EQ(keychain.find(kService, "vnc-password"), kSecret);
        // Data that is not text is refused without quoting it.
        std::string not_text = std::string(kSecret) + "\xff\xfe";
        // The bytes 0xff and 0xfe cannot appear in UTF-8 text, so this save is refused. The error
        // must not quote the value, and the earlier value must stay.
        EXPECT_FALSE(keychain.save(kService, "vnc-password", not_text, &error));
        EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
        EXPECT_EQ(keychain.find(kService, "vnc-password"), kSecret) << "a failed save changes nothing";
    }
    // A 0777 folder plus a truncated file that ends in kSecret make the next open log both a
    // loose-mode warning and a damage warning. More log text is therefore checked for the value.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    writeText(folder + "/keychain.json", std::string("{\"items\":{\"x\":{\"y\":\"") + kSecret);
    {
        Keychain damaged(folder);
        EXPECT_EQ(damaged.find(kService, "vnc-password"), std::nullopt);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(kSecret), std::string::npos) << "a value reached the log: " << log;
}

// Unlike damaged content, which is moved aside and replaced, an unreadable file makes find return
// nothing and save fail with "cannot be read", so the file is left in place.
TEST(KeychainTest, AFileThatCannotBeReadIsNeverOverwritten) {
    TempDir tmp;
    // A folder in the file's place cannot be read as a file (not even by root).
    ASSERT_EQ(mkdir((tmp.path() + "/keychain.json").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    Keychain keychain(tmp.path());
    EXPECT_EQ(keychain.find(kService, "k"), std::nullopt);
    std::string error;
    EXPECT_FALSE(keychain.save(kService, "k", "v", &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    // The captured text is only discarded here, to keep the expected warnings out of the test
    // output.
    testing::internal::GetCapturedStderr();
}

// Four threads save ten distinct keys each through one shared Keychain. A restarted instance must
// then find all 40, so no concurrent save may drop another save's entry from the file.
TEST(KeychainTest, SavesFromManyThreadsAreAllKept) {
    TempDir tmp;
    Keychain keychain(tmp.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the threads run; keychain
        // is shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string error;
                std::string key = "key-" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(keychain.save(kService, key, key + "-value", &error)) << error;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Keychain restarted(tmp.path());
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            std::string key = "key-" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(restarted.find(kService, key), key + "-value");
        }
    }
}
