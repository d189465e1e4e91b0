/*
 * Exercises the client's path helpers against real temporary folders and environment variables.
 * make_directories is checked for leaving existing folders untouched, creating each missing parent
 * with mode 0775, coping with concurrent callers, resolving relative paths and keeping the first
 * errno. user_home_dir_path, adb_config_dir_path and adb_log_file_path are checked for how HOME,
 * TMPDIR and ANDROID_ADB_LOG_PATH, whether set, empty or unset, decide their results.
 */
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "adb/adb_utils.h"
#include "scoped_env.h"
#include "support/temp_home.h"
#include "support/temp_dir.h"
#include "support/thread_ending.h"

namespace {

// Keeps only the permission bits, so a folder whose st_mode is 040750 gives 0750; a failed stat
// gives 0, which no expected mode equals.
mode_t mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(MakeDirectories, ExistingDirectoryIsLeftAlone) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0700));
    // The call succeeds on an existing folder without resetting its 0700 mode to the 0775 it would
    // create with.
    EXPECT_TRUE(make_directories(dir.path()));
    EXPECT_EQ(0700u, mode_of(dir.path()));
}

TEST(MakeDirectories, CreatesEveryMissingParentWithMode0775) {
    TempDir dir;
    std::string deep = dir.path() + "/a/b/c";
    // A zero umask lets the created mode show unmasked; the old mask is restored before any
    // assertion can return early.
    mode_t old_mask = umask(0);
    bool made = make_directories(deep);
    umask(old_mask);
    ASSERT_TRUE(made);
    EXPECT_TRUE(is_directory(deep));
    EXPECT_EQ(0775u, mode_of(dir.path() + "/a"));
    EXPECT_EQ(0775u, mode_of(deep));
}

TEST(MakeDirectories, ConcurrentCallersAllSucceed) {
    TempDir dir;
    std::string deep = dir.path() + "/x/y/z/w/v";
    constexpr int kThreads = 8;
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Every thread races to create the same parents, so a mkdir that loses the race must still
        // count as success for all eight.
        threads.emplace_back([&, i] { results[i] = make_directories(deep) ? 1 : 0; });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(1, results[i]) << "thread " << i;
    EXPECT_TRUE(is_directory(deep));
}

TEST(MakeDirectories, BelowARegularFileFailsWithEexist) {
    TempDir dir;
    std::string file = dir.path() + "/file";
    ASSERT_TRUE(android::base::WriteStringToFile("x", file));
    // Cleared first, so the EEXIST checked below can only come from this call.
    errno = 0;
    EXPECT_FALSE(make_directories(file + "/sub/deeper"));
    EXPECT_EQ(EEXIST, errno);
}

TEST(MakeDirectories, RelativePathIsMadeInTheWorkingDirectory) {
    TempDir dir;
    std::string before;
    ASSERT_TRUE(current_directory(&before));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    bool made = make_directories("rel/inner");
    bool made_single = make_directories("single");
    ASSERT_EQ(0, chdir(before.c_str()));
    EXPECT_TRUE(made);
    EXPECT_TRUE(made_single);
    EXPECT_TRUE(is_directory(dir.path() + "/rel/inner"));
    EXPECT_TRUE(is_directory(dir.path() + "/single"));
}

TEST(MakeDirectories, UnwritableParentKeepsTheFirstError) {
    // Root passes the 0500 permission check, so the EACCES this test waits for would never come.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TempDir dir;
    std::string locked = dir.path() + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0500));
    errno = 0;
    EXPECT_FALSE(make_directories(locked + "/a/b"));
    EXPECT_EQ(EACCES, errno);
    // Gives back write permission so the temporary folder and its contents can be removed; EXPECT
    // rather than ASSERT above keeps this line reached.
    chmod(locked.c_str(), 0700);
}

TEST(UserHomeDirPath, HomeIsTakenAsItIs) {
    {
        ScopedEnv env("HOME", "/some/where");
        EXPECT_EQ("/some/where", user_home_dir_path());
    }
    // An empty HOME is returned as it is, not replaced by the password database entry.
    ScopedEnv env("HOME", "");
    EXPECT_EQ("", user_home_dir_path());
}

TEST(UserHomeDirPath, WithoutHomeThePasswordDatabaseAnswers) {
    struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr) GTEST_SKIP() << "no password entry for this user";
    std::string expected = entry->pw_dir;
    // With HOME unset, the home folder comes from the password entry of the real user id.
    ScopedEnv env("HOME", std::nullopt);
    EXPECT_EQ(expected, user_home_dir_path());
}

TEST(AdbConfigDirPath, CreatedInHomeWithMode0750) {
    TempHome home;
    // Under umask 022 a 0750 request keeps all its bits, since 0750 & ~022 is 0750.
    mode_t old_mask = umask(022);
    std::string path = adb_config_dir_path();
    umask(old_mask);
    EXPECT_EQ(home.path() + "/.android", path);
    EXPECT_TRUE(is_directory(path));
    EXPECT_EQ(0750u, mode_of(path));
    // A second call finds it and changes nothing.
    ASSERT_EQ(0, chmod(path.c_str(), 0700));
    EXPECT_EQ(path, adb_config_dir_path());
    EXPECT_EQ(0700u, mode_of(path));
}

// An existing plain file named .android is returned as the path, not checked for being a folder.
TEST(AdbConfigDirPath, AnyExistingEntryIsAccepted) {
    TempHome home;
    std::string file = home.path() + "/.android";
    ASSERT_TRUE(android::base::WriteStringToFile("not a folder", file));
    EXPECT_EQ(file, adb_config_dir_path());
}

TEST(AdbConfigDirPath, MissingHomeEndsOnlyTheCallingThread) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    TempDir dir;
    ScopedEnv env("HOME", dir.path() + "/missing");
    std::string log;
    // The failed mkdir of HOME/missing/.android ends only the calling thread, and the log carries
    // the path and the ENOENT text.
    EXPECT_TRUE(ends_calling_thread([] { adb_config_dir_path(); }, &log));
    EXPECT_NE(std::string::npos, log.find("Cannot mkdir '" + dir.path() + "/missing/.android'"))
            << log;
    EXPECT_NE(std::string::npos, log.find(strerror(ENOENT))) << log;
}

TEST(AdbLogFilePath, Defaults) {
    std::string uid = std::to_string(getuid());
    {
        ScopedEnv log_path("ANDROID_ADB_LOG_PATH", std::nullopt);
        ScopedEnv tmp("TMPDIR", std::nullopt);
        // With neither variable set the file goes under /tmp, named from the numeric user id, e.g.
        // /tmp/adb.1000.log.
        EXPECT_EQ("/tmp/adb." + uid + ".log", adb_log_file_path());
    }
    {
        ScopedEnv log_path("ANDROID_ADB_LOG_PATH", std::nullopt);
        ScopedEnv tmp("TMPDIR", "/var/scratch");
        EXPECT_EQ("/var/scratch/adb." + uid + ".log", adb_log_file_path());
    }
    {
        // An explicit log path wins over TMPDIR.
        ScopedEnv log_path("ANDROID_ADB_LOG_PATH", "/logs/server.log");
        ScopedEnv tmp("TMPDIR", "/var/scratch");
        EXPECT_EQ("/logs/server.log", adb_log_file_path());
    }
    ScopedEnv log_path("ANDROID_ADB_LOG_PATH", "");
    // Like HOME, a set but empty log path is taken as it is.
    EXPECT_EQ("", adb_log_file_path());
}
