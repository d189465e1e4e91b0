/*
 * Tests the known-hosts helpers directly, each inside a temporary home. The tests cover appending
 * one record per pairing, refusing non-UTF-8 GUIDs without touching the file, replacing a file
 * that can't be parsed, restoring the backup when a rename fails, and UTF-8 validation itself. The
 * record helper rebuilds the expected bytes, so each check compares the whole file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "adb/client/pairing/known_hosts.h"
#include "log_capture.h"
#include "support/temp_home.h"

namespace {

std::string read_file(const std::string& path) {
    std::string content;
    android::base::ReadFileToString(path, &content);
    return content;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One HostInfo record holding a GUID shorter than 126 bytes.
std::string record(const std::string& guid) {
    std::string inner = std::string("\x0a", 1) + static_cast<char>(guid.size()) + guid;
    return std::string("\x0a", 1) + static_cast<char>(inner.size()) + inner;
}

TEST(KnownHosts, EachPairingAppendsOneEntryWithMode0640) {
    TempHome home;
    std::string path = known_hosts_path();
    EXPECT_EQ(path, home.path() + "/.android/adb_known_hosts.pb");

    LogCapture log;
    ASSERT_TRUE(add_known_host("adb-TEST-guid"));
    // With no earlier file, both log lines are expected even though add_known_host returned true.
    EXPECT_TRUE(log.contains("does not exist...")) << log.str();
    EXPECT_TRUE(log.contains("Failed to rename " + path)) << log.str();
    EXPECT_EQ(read_file(path), record("adb-TEST-guid"));
    EXPECT_EQ(read_file(path),
              std::string("\x0a\x0f\x0a\x0d" "adb-TEST-guid", 17));

    // The same GUID added again is appended as a duplicate, not merged, so the file holds three
    // records in call order.
    ASSERT_TRUE(add_known_host("adb-TEST-guid"));
    ASSERT_TRUE(add_known_host("second"));
    EXPECT_EQ(read_file(path),
              record("adb-TEST-guid") + record("adb-TEST-guid") + record("second"));

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The 07777 mask drops the file-type bits and compares only the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(exists(path + ".tbd"));
}

TEST(KnownHosts, GuidThatIsNotUtf8IsRefusedAndTheFileKept) {
    TempHome home;
    ASSERT_TRUE(add_known_host("first"));
    std::string before = read_file(known_hosts_path());
    // 0xc3 starts a two-byte sequence but 0x28 is not a continuation byte, so validation fails and
    // the file bytes must stay identical.
    EXPECT_FALSE(add_known_host(std::string("bad\xc3\x28", 5)));
    EXPECT_EQ(read_file(known_hosts_path()), before);
    ASSERT_TRUE(add_known_host("third"));
    // The refused GUID left no record, so the third record follows the first directly.
    EXPECT_EQ(read_file(known_hosts_path()), record("first") + record("third"));
}

TEST(KnownHosts, CorruptFileIsReplaced) {
    TempHome home;
    std::string path = known_hosts_path();
    // Three 0xff bytes cannot be parsed, so the add logs the deletion and leaves a file holding
    // only the new record.
    ASSERT_TRUE(android::base::WriteStringToFile("\xff\xff\xff", path));
    LogCapture log;
    ASSERT_TRUE(add_known_host("fresh"));
    EXPECT_TRUE(log.contains("Failed to parse [" + path + "]. Deleting it as it may be corrupted."))
            << log.str();
    EXPECT_EQ(read_file(path), record("fresh"));
}

TEST(KnownHosts, FailedRenameRestoresTheBackup) {
    TempHome home;
    std::string dir = home.path();
    std::string old_path = dir + "/hosts.pb";
    ASSERT_TRUE(android::base::WriteStringToFile("old contents", old_path));
    LogCapture log;
    // The temp file doesn't exist, so the rename fails: the function returns false, logs the exact
    // pair, and old_path keeps its content with no .tbd left over.
    EXPECT_FALSE(replace_file_keeping_backup(old_path, dir + "/missing.tmp"));
    EXPECT_TRUE(log.contains("Unable to rename file (" + dir + "/missing.tmp => " + old_path + ")"))
            << log.str();
    EXPECT_EQ(read_file(old_path), "old contents");
    EXPECT_FALSE(exists(old_path + ".tbd"));

    ASSERT_TRUE(android::base::WriteStringToFile("new contents", dir + "/new.tmp"));
    // On success the new content takes the old name, and neither the backup nor the temp file
    // remains.
    EXPECT_TRUE(replace_file_keeping_backup(old_path, dir + "/new.tmp"));
    EXPECT_EQ(read_file(old_path), "new contents");
    EXPECT_FALSE(exists(old_path + ".tbd"));
    EXPECT_FALSE(exists(dir + "/new.tmp"));
}

TEST(KnownHosts, Utf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
            {"", true},
            {"adb-TEST-guid", true},
            {"\xc3\xa9", true},                // é
            {"\xe2\x82\xac", true},            // €
            {"\xf0\x9f\x98\x80", true},        // U+1F600
            {"\xc3", false},                   // cut short
            {"\xc3\x28", false},               // bad continuation
            {"\xc0\xaf", false},               // overlong
            {"\xed\xa0\x80", false},           // surrogate
            {"\xf4\x90\x80\x80", false},       // above U+10FFFF
            {"\xff", false},
    };
    for (const auto& c : cases) {
        // Each failing case prints its text, so the offending bytes show.
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

}  // namespace
