// Trees, listings and destinations against the simulated device: a pushed
// tree with nested and empty folders, a symbolic link and a FIFO comes back
// identical; the device's folders are made through its shell when it cannot
// make them itself; the destination-kind rules; "sync" skipping unchanged
// files; pulled links and hostile entry names; "ls" on standard output.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "adb/adb_utils.h"
#include "client/file_sync_client.h"
#include "devsim/sync_options.h"
#include "sync_test_support.h"

namespace {

// Modification time of every local file MakeTree writes and of files placed on the device.
constexpr int64_t kMtime = 1650000000;

class SyncTreeTest : public testing::Test {
  protected:
    std::string Local(const std::string& name) { return environment_.local_dir() + "/" + name; }

    // tree/a.txt, tree/sub/b.bin, tree/sub/deeper/c.txt, tree/empty/,
    // tree/link -> a.txt, and (when asked) the FIFO tree/fifo.
    std::string MakeTree(bool with_fifo) {
        const std::string tree = Local("tree");
        // make_directories creates the whole chain, so "sub/deeper" also gives "sub"; the link
        // target below is relative, so it resolves to a.txt beside it wherever the tree is copied.
        EXPECT_TRUE(make_directories(tree + "/sub/deeper"));
        EXPECT_TRUE(make_directories(tree + "/empty"));
        write_local_file(tree + "/a.txt", "alpha\n", kMtime);
        write_local_file(tree + "/sub/b.bin", random_content(200000, 8), kMtime);
        write_local_file(tree + "/sub/deeper/c.txt", "", kMtime);
        EXPECT_EQ(symlink("a.txt", (tree + "/link").c_str()), 0);
        if (with_fifo) {
            EXPECT_EQ(mkfifo((tree + "/fifo").c_str(), 0644), 0);
        }
        return tree;
    }

    SyncTestEnvironment environment_;
};

// Returns the status from system(), zero when diff -r reports no differences between the two
// trees.
int diff_trees(const std::string& a, const std::string& b) {
    std::string command = "diff -r '" + a + "' '" + b + "'";
    return system(command.c_str());
}

TEST_F(SyncTreeTest, PushedTreeComesBackIdenticalAndTheFifoIsSkipped) {
    devsim::DeviceOptions options;
    // Leaving out fixed_push_mkdir makes the host create the remote folders itself through a shell
    // command.
    options.features = sync_features_without({"fixed_push_mkdir"});
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    const std::string tree = MakeTree(true);
    struct stat fifo_st;
    ASSERT_EQ(lstat((tree + "/fifo").c_str(), &fifo_st), 0);

    OperationResult push = run_operation([&] {
        return push_to_device({tree.c_str()}, "/sdcard", false, CompressionType::Any, false);
    });
    ASSERT_TRUE(push.returned);
    EXPECT_TRUE(push.result) << push.output;
    char warning[256];
    snprintf(warning, sizeof(warning), "adb: warning: skipping special file '%s/fifo' (mode = 0o%o)\n",
             tree.c_str(), fifo_st.st_mode);
    // The warning reproduces the FIFO's full st_mode in octal, read from the file itself; four
    // files (a.txt, b.bin, c.txt and the link) are pushed, and the FIFO is the one skipped.
    EXPECT_NE(push.output.find(warning), std::string::npos) << push.output;
    EXPECT_NE(push.output.find(tree + "/: 4 files pushed, 1 skipped."), std::string::npos)
            << push.output;

    // The folders were made through the shell, ancestors first, before any file was sent.
    std::vector<devsim::LogEntry> shell = device.log().EntriesOfKind(devsim::log_kind::kShell);
    ASSERT_EQ(shell.size(), 1U);
    const std::string& command = shell[0].text;
    // The single mkdir command must start with the destination and the tree root; the other
    // folders may follow in any order.
    EXPECT_EQ(command.rfind("mkdir '/sdcard' '/sdcard/tree/' ", 0), 0U) << command;
    for (const char* folder : {"'/sdcard/tree/empty/'", "'/sdcard/tree/sub/'",
                               "'/sdcard/tree/sub/deeper/'"}) {
        EXPECT_NE(command.find(folder), std::string::npos) << command;
    }
    std::vector<devsim::LogEntry> sync = device.log().EntriesOfKind(devsim::log_kind::kSync);
    // Sequence numbers order entries across log kinds, so every SEND or SND2 must come after the
    // shell entry.
    for (const devsim::LogEntry& entry : sync) {
        if (entry.text.rfind("SEND", 0) == 0 || entry.text.rfind("SND2", 0) == 0) {
            EXPECT_GT(entry.seq, shell[0].seq) << entry.text;
        }
    }
    devsim::FileInfo info;
    // The empty folder exists because mkdir made it; the link arrives as a link, and the FIFO
    // never reached the device.
    ASSERT_EQ(device.files().Stat("/sdcard/tree/empty", false, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.mode));
    ASSERT_EQ(device.files().Stat("/sdcard/tree/link", false, &info), 0);
    EXPECT_TRUE(S_ISLNK(info.mode));
    EXPECT_NE(device.files().Stat("/sdcard/tree/fifo", false, &info), 0);

    // The FIFO is removed locally so that diff compares only what the pull can bring back.
    ASSERT_EQ(unlink((tree + "/fifo").c_str()), 0);
    const std::string back = Local("back");
    ASSERT_EQ(mkdir(back.c_str(), 0755), 0);
    OperationResult pull = run_operation([&] {
        return pull_from_device({"/sdcard/tree"}, back.c_str(), false, CompressionType::None,
                                nullptr);
    });
    ASSERT_TRUE(pull.returned);
    EXPECT_TRUE(pull.result) << pull.output;
    EXPECT_NE(pull.output.find("/sdcard/tree: 4 files pulled, 0 skipped."), std::string::npos)
            << pull.output;
    // The pull into an existing folder creates back/tree, which must match the source, with the
    // empty folder restored since the device had one.
    EXPECT_EQ(diff_trees(tree, back + "/tree"), 0);
    struct stat st;
    EXPECT_EQ(stat((back + "/tree/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SyncTreeTest, DeviceThatMakesItsOwnFoldersGetsNoMkdir) {
    // Default options give every sync feature, including fixed_push_mkdir, so no shell entry may
    // appear.
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    const std::string tree = MakeTree(false);
    OperationResult push = run_operation([&] {
        return push_to_device({tree.c_str()}, "/data/local/tmp/t", false, CompressionType::Any,
                              false);
    });
    EXPECT_TRUE(push.result) << push.output;
    EXPECT_TRUE(device.log().EntriesOfKind(devsim::log_kind::kShell).empty());
    // The destination did not exist: the tree's contents land right under it.
    std::string content;
    EXPECT_EQ(device.files().ReadFile("/data/local/tmp/t/sub/deeper/c.txt", &content), 0);
    // An empty folder travels only through the folder commands.
    devsim::FileInfo info;
    EXPECT_NE(device.files().Stat("/data/local/tmp/t/empty", false, &info), 0);
}

// Cases run in order against the same device and share its files, so later cases see what earlier
// ones wrote.
TEST_F(SyncTreeTest, DestinationKinds) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    ASSERT_EQ(device.files().WriteFile("/sdcard/file", 0644, kMtime, "old"), 0);
    const std::string one = Local("one");
    const std::string two = Local("two");
    write_local_file(one, "1", kMtime);
    write_local_file(two, "2", kMtime);
    const std::string tree = MakeTree(false);

    struct Case {
        const char* why;
        std::vector<std::string> sources;
        std::string destination;
        bool result;
        std::string error;
    };
    // Two sources or a folder need a folder as target, so both fail against the existing file with
    // the same message; a single file replaces it, and a missing name ending in a slash is
    // accepted and sent under that exact path.
    const std::vector<Case> cases = {
            {"two files onto a file", {one, two}, "/sdcard/file", false,
             "adb: error: target '/sdcard/file' is not a directory\n"},
            {"a folder onto a file", {tree}, "/sdcard/file", false,
             "adb: error: target '/sdcard/file' is not a directory\n"},
            {"one file onto a file", {one}, "/sdcard/file", true, ""},
            {"one file to a missing name with a slash", {two}, "/sdcard/new/", true, ""},
            {"a folder into a folder", {tree}, "/sdcard", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OperationResult push = run_operation([&] {
            std::vector<const char*> sources;
            for (const std::string& source : c.sources) sources.push_back(source.c_str());
            return push_to_device(sources, c.destination.c_str(), false, CompressionType::Any,
                                  false);
        });
        EXPECT_EQ(push.result, c.result) << push.output;
        // Only failing cases are checked for output, and they must print exactly the error.
        if (!c.error.empty()) {
            EXPECT_EQ(push.output, c.error);
        }
    }
    std::string content;
    EXPECT_EQ(device.files().ReadFile("/sdcard/file", &content), 0);
    // The failing cases left the file alone, and the single-file case overwrote "old" with "1".
    EXPECT_EQ(content, "1");
    EXPECT_TRUE(device.log().Contains(devsim::log_kind::kSync, "SEND /sdcard/new/,33188"));
    EXPECT_EQ(device.files().ReadFile("/sdcard/tree/sub/deeper/c.txt", &content), 0);

    // Pull: two sources need an existing folder; a file named with a slash is no folder.
    OperationResult two_sources = run_operation([&] {
        std::string missing = Local("missing");
        return pull_from_device({"/sdcard/file", "/sdcard/new"}, missing.c_str(), false,
                                CompressionType::None, nullptr);
    });
    // A local destination that does not exist cannot take two sources, so the pull fails before
    // anything is copied.
    EXPECT_FALSE(two_sources.result);
    EXPECT_EQ(two_sources.output, "adb: error: failed to access '" + Local("missing") +
                                          "': No such file or directory\n");
    // A trailing slash after the file one asks for it to be a folder, and the local check reports
    // Not a directory.
    OperationResult file_as_folder = run_operation([&] {
        std::string destination = one + "/";
        return pull_from_device({"/sdcard/file"}, destination.c_str(), false,
                                CompressionType::None, nullptr);
    });
    EXPECT_FALSE(file_as_folder.result);
    EXPECT_EQ(file_as_folder.output,
              "adb: error: failed to access '" + one + "/': Not a directory\n");
    // A source absent on the device fails at the remote stat with the device's error text.
    OperationResult missing_remote = run_operation([&] {
        std::string destination = Local("x");
        return pull_from_device({"/sdcard/nothing"}, destination.c_str(), false,
                                CompressionType::None, nullptr);
    });
    EXPECT_FALSE(missing_remote.result);
    EXPECT_EQ(missing_remote.output,
              "adb: error: failed to stat remote object '/sdcard/nothing': No such file or "
              "directory\n");
}

TEST_F(SyncTreeTest, SyncSkipsUnchangedFiles) {
    environment_.StartDevice({});
    const std::string tree = MakeTree(false);
    // The first sync copies all four entries, link included, to /system on the device.
    OperationResult first = run_operation(
            [&] { return sync_directory(tree, "/system", false, CompressionType::Any, false); });
    EXPECT_TRUE(first.result) << first.output;
    EXPECT_NE(first.output.find(tree + "/: 4 files pushed, 0 skipped."), std::string::npos)
            << first.output;

    OperationResult second = run_operation(
            [&] { return sync_directory(tree, "/system", false, CompressionType::Any, false); });
    EXPECT_TRUE(second.result) << second.output;
    // Nothing changed since the first run, so every file is skipped and nothing else is printed.
    EXPECT_EQ(second.output, tree + "/: 0 files pushed, 4 skipped.\n");

    // New content and a later modification time mark a.txt as changed.
    write_local_file(tree + "/a.txt", "changed\n", kMtime + 10);
    // The third argument turns on list-only mode: the changed file is printed as "would push" and
    // counted neither as pushed nor as skipped, so only 3 are skipped.
    OperationResult list = run_operation(
            [&] { return sync_directory(tree, "/system", true, CompressionType::Any, false); });
    EXPECT_TRUE(list.result) << list.output;
    EXPECT_EQ(list.output, "would push: " + tree + "/a.txt -> /system/a.txt\n" + tree +
                                   "/: 0 files pushed, 3 skipped.\n");
}

TEST_F(SyncTreeTest, PulledLinksAreFollowedAndHostileNamesRefused) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    devsim::DeviceFileSystem& files = device.files();
    ASSERT_EQ(files.WriteFile("/sdcard/t/real/inner.txt", 0644, kMtime, "inner"), 0);
    // dirlink points at the folder real by a relative name, dangling at a path that does not
    // exist.
    ASSERT_EQ(files.MakeSymlink("/sdcard/t/dirlink", "real", kMtime), 0);
    ASSERT_EQ(files.MakeSymlink("/sdcard/t/dangling", "/nowhere", kMtime), 0);
    ASSERT_EQ(files.MakeSpecial("/sdcard/t/pipe", S_IFIFO | 0644), 0);
    ASSERT_EQ(files.MakeDirectory("/sdcard/t/empty", 0755, false), 0);

    const std::string back = Local("back");
    ASSERT_EQ(mkdir(back.c_str(), 0755), 0);
    OperationResult pull = run_operation([&] {
        return pull_from_device({"/sdcard/t"}, back.c_str(), false, CompressionType::None,
                                nullptr);
    });
    EXPECT_TRUE(pull.result) << pull.output;
    // The link to a folder is followed on pull, so its contents appear under dirlink as ordinary
    // files as well as under real.
    EXPECT_EQ(read_local_file(back + "/t/dirlink/inner.txt"), "inner");
    EXPECT_EQ(read_local_file(back + "/t/real/inner.txt"), "inner");
    EXPECT_TRUE(is_directory(back + "/t/empty"));
    EXPECT_FALSE(local_path_exists(back + "/t/dangling"));
    EXPECT_FALSE(local_path_exists(back + "/t/pipe"));
    EXPECT_NE(pull.output.find("adb: warning: stat failed for path /sdcard/t/dangling: No such "
                               "file or directory\n"),
              std::string::npos)
            << pull.output;
    // 0o10644 is S_IFIFO with permission 0644, the mode the pipe was created with.
    EXPECT_NE(pull.output.find("adb: warning: skipping special file '/sdcard/t/pipe' (mode = "
                               "0o10644)\n"),
              std::string::npos)
            << pull.output;

    // A name that is not a plain name could lead outside the destination.
    ASSERT_EQ(files.AddRawEntry("/sdcard/t", "x/../../../escape", S_IFREG | 0644, "bad"), 0);
    const std::string again = Local("again");
    ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
    // The raw entry's name holds slashes and dot-dot parts; resolved under again/t it would land
    // above the test folder, and the whole pull must fail.
    OperationResult hostile = run_operation([&] {
        return pull_from_device({"/sdcard/t"}, again.c_str(), false, CompressionType::None,
                                nullptr);
    });
    EXPECT_FALSE(hostile.result);
    EXPECT_NE(hostile.output.find("adb: error: refusing to pull 'x/../../../escape'"),
              std::string::npos)
            << hostile.output;
    // Neither the escaped path nor the first part of the name may have been created locally.
    EXPECT_FALSE(local_path_exists(environment_.local_dir() + "/escape"));
    EXPECT_FALSE(local_path_exists(Local("again/t/x")));
}

TEST_F(SyncTreeTest, ManySmallFilesArePipelined) {
    // The device answers nothing until 128 files have arrived: a host that
    // waited for each status would never get there.
    devsim::DeviceOptions options;
    options.sync.hold_statuses_until = 128;
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    const std::string tree = Local("many");
    ASSERT_TRUE(make_directories(tree));
    // 300 files pass the 128-file threshold more than twice, so the host must keep sending while
    // statuses are held.
    for (int i = 0; i < 300; ++i) {
        write_local_file(tree + "/f" + std::to_string(i), std::to_string(i), kMtime);
    }
    OperationResult push = run_operation([&] {
        return push_to_device({tree.c_str()}, "/data/local/tmp/many", false,
                              CompressionType::Any, false);
    });
    EXPECT_TRUE(push.result) << push.output;
    EXPECT_NE(push.output.find(tree + "/: 300 files pushed, 0 skipped."), std::string::npos)
            << push.output;
    // The device logs the release of held statuses as a reply; finding it shows the host sent 128
    // files before reading any status.
    std::vector<std::string> replies = device.log().Texts(devsim::log_kind::kSyncReply);
    EXPECT_NE(std::find(replies.begin(), replies.end(), "released 128 statuses"), replies.end());
    std::string content;
    // The last file's content confirms that all 300 arrived.
    EXPECT_EQ(device.files().ReadFile("/data/local/tmp/many/f299", &content), 0);
    EXPECT_EQ(content, "299");
}

TEST_F(SyncTreeTest, ListingGoesToStandardOutput) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    ASSERT_EQ(device.files().MakeDirectory("/sdcard/lsdir", 0771, false), 0);
    ASSERT_EQ(device.files().WriteFile("/sdcard/f", 0600, 0x5f5e1000, "12345"), 0);

    const std::string capture = Local("stdout");
    // Standard output is pointed at a file around the listing; flushing first keeps earlier
    // buffered output out of it, and the saved descriptor restores it before fd is closed.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    OperationResult ls = run_operation([] { return do_sync_ls("/sdcard"); });
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);

    EXPECT_TRUE(ls.result);
    // The listing goes only to the real standard output, none of it to the captured output.
    EXPECT_EQ(ls.output, "");
    std::string listed = read_local_file(capture);
    EXPECT_NE(listed.find(" .\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" ..\n"), std::string::npos) << listed;
    // Each line is mode, size and mtime in eight hex digits, then the name: 000041f9 is 040771, a
    // folder with mode 0771, size 4096 and time 0, while 00008180 is 0100600 with size 5 and the
    // time given at creation.
    EXPECT_NE(listed.find("000041f9 00001000 00000000 lsdir\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("00008180 00000005 5f5e1000 f\n"), std::string::npos) << listed;
}

}  // namespace
