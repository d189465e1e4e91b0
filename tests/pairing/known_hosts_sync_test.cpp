// The known-hosts list is on disk before it replaces the old file. This
// executable provides its own fsync, which records what was synced and then
// does the real call, so the test sees the order of sync and rename.
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "adb/client/pairing/known_hosts.h"
#include "support/temp_home.h"

namespace {

struct SyncRecord {
    std::string path;
    std::string content;           // of the synced file, at the moment of the sync
    std::string list_at_the_time;  // of the known-hosts file, at the same moment
};

std::mutex records_mutex;
std::vector<SyncRecord> records;
std::string watched_list;

std::string read_file(const std::string& path) {
    std::string content;
    android::base::ReadFileToString(path, &content);
    return content;
}

}  // namespace

extern "C" int fsync(int fd) {
    char path[PATH_MAX] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), path, sizeof(path) - 1);
    {
        std::lock_guard<std::mutex> lock(records_mutex);
        if (n > 0 && !watched_list.empty()) {
            records.push_back({path, read_file(path), read_file(watched_list)});
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

TEST(KnownHostsSync, TheNewListIsSyncedBeforeItTakesThePlaceOfTheOld) {
    TempHome home;
    const std::string list = known_hosts_path();
    ASSERT_TRUE(add_known_host("first-guid"));
    const std::string first = read_file(list);
    {
        std::lock_guard<std::mutex> lock(records_mutex);
        watched_list = list;
        records.clear();
    }
    ASSERT_TRUE(add_known_host("second-guid"));
    const std::string second = read_file(list);
    ASSERT_NE(first, second);

    std::lock_guard<std::mutex> lock(records_mutex);
    bool synced_before_rename = false;
    for (const SyncRecord& r : records) {
        if (r.content == second && r.path != list && r.list_at_the_time == first) {
            synced_before_rename = true;
        }
    }
    EXPECT_TRUE(synced_before_rename) << records.size() << " syncs seen";
    watched_list.clear();
}

}  // namespace
