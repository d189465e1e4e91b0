// The "push", "pull", "sync" and "ls" command lines against the simulated
// device: exit codes, the captured text, argument and usage errors (which end
// the command line's thread), default compressions, the server-file push of
// the mirroring client, and failures that must not end the process.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/adb_utils.h"
#include "devsim/sync_options.h"
#include "support/thread_ending.h"
#include "sync_test_support.h"

namespace {

// One fixed modification time, so pulled files can be compared with it and sync can judge files
// unchanged.
constexpr int64_t kMtime = 1690000000;

class SyncCommandTest : public testing::Test {
  protected:
    std::string Local(const std::string& name) { return environment_.local_dir() + "/" + name; }

    SyncTestEnvironment environment_;
};

TEST_F(SyncCommandTest, ServerFilePushPrintsOneRateLine) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    // The file is named relative to the local directory, so the rate line carries the name exactly
    // as given.
    ASSERT_EQ(chdir(environment_.local_dir().c_str()), 0);
    // The rate part is optional, but the whole output must be exactly this single line with its
    // newline.
    const std::regex one_line(
            R"(vistle-server: 1 file pushed, 0 skipped\.( [0-9.]+ MB/s \([0-9]+ bytes in [0-9.]+s\))?
)");
    for (size_t size : {size_t{40000}, size_t{900000}}) {
        const std::string content = random_content(size, 4);
        write_local_file(Local("vistle-server"), content, kMtime);
        CommandResult push =
                run_adb({"push", "vistle-server", "/data/local/tmp/vistle-server.jar"});
        ASSERT_TRUE(push.returned);
        EXPECT_EQ(push.code, 0);
        EXPECT_TRUE(std::regex_match(push.output, one_line)) << push.output;
        std::string stored;
        ASSERT_EQ(device.files().ReadFile("/data/local/tmp/vistle-server.jar", &stored), 0);
        EXPECT_TRUE(stored == content);
    }
    // The large one went out with the best compression the device offers.
    EXPECT_TRUE(device.log().Contains(
            devsim::log_kind::kSync,
            "SND2 /data/local/tmp/vistle-server.jar mode=0100644 flags=0x4"));
}

TEST_F(SyncCommandTest, DefaultCompressionsAndOverrides) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    const std::string local = Local("big");
    write_local_file(local, random_content(200000, 5), kMtime);

    struct Case {
        std::vector<std::string> words;
        const char* environment;  // ADB_COMPRESSION, or null
        std::string record;
    };
    // Order matters: the pulls read /sdcard/a, which the first case pushes. Per the expectations,
    // the default push gives flags 0x4 and the default pull 0x0, -z brotli gives 0x1 and -z lz4
    // 0x2, -Z after -z lz4 gives 0x0, ADB_COMPRESSION=0 gives 0x0 and ADB_COMPRESSION=1 gives 0x4.
    const std::vector<Case> cases = {
            {{"push", local, "/sdcard/a"}, nullptr, "SND2 /sdcard/a mode=0100644 flags=0x4"},
            {{"push", "-z", "lz4", "-Z", local, "/sdcard/b"}, nullptr,
             "SND2 /sdcard/b mode=0100644 flags=0x0"},
            {{"push", "-z", "brotli", local, "/sdcard/c"}, nullptr,
             "SND2 /sdcard/c mode=0100644 flags=0x1"},
            {{"push", local, "/sdcard/d"}, "0", "SND2 /sdcard/d mode=0100644 flags=0x0"},
            {{"pull", "/sdcard/a", Local("a")}, nullptr, "RCV2 /sdcard/a flags=0x0"},
            {{"pull", "/sdcard/a", Local("b")}, "1", "RCV2 /sdcard/a flags=0x4"},
            {{"pull", "-z", "lz4", "/sdcard/a", Local("c")}, "1", "RCV2 /sdcard/a flags=0x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // Each case sets or clears the variable itself so it does not inherit the previous case's
        // value; it is cleared after the loop so later tests see it unset.
        if (c.environment) {
            setenv("ADB_COMPRESSION", c.environment, 1);
        } else {
            unsetenv("ADB_COMPRESSION");
        }
        CommandResult result = run_adb(c.words);
        ASSERT_TRUE(result.returned) << result.output;
        EXPECT_EQ(result.code, 0) << result.output;
        EXPECT_TRUE(device.log().Contains(devsim::log_kind::kSync, c.record));
    }
    unsetenv("ADB_COMPRESSION");
}

TEST_F(SyncCommandTest, UsageErrorsEndTheCommandLine) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    environment_.StartDevice({});
    const std::string local = Local("f");
    write_local_file(local, "x", kMtime);
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
            {{"push", local}, "push requires an argument"},
            {{"pull"}, "pull requires an argument"},
            {{"pull", "-n", "/sdcard/x"}, "unrecognized option '-n'"},
            {{"push", "-z"}, "-z requires an argument"},
            {{"push", "-z", "1", local, "/sdcard/x"}, "unexpected compression type 1"},
            {{"push", "-q", local, "/sdcard/x"}, "unrecognized option '-q'"},
            {{"ls"}, "ls requires an argument"},
            {{"ls", "/a", "/b"}, "ls requires an argument"},
            {{"sync", "-q"}, "usage: adb sync [-l] [-n]  [-z ALGORITHM] [-Z] [PARTITION]"},
            {{"sync", "system", "vendor"},
             "usage: adb sync [-l] [-n] [-z ALGORITHM] [-Z] [PARTITION]"},
            {{"sync", "-z", "fast"}, "unexpected compression type fast"},
            {{"sync", "frob"}, "don't know how to sync frob partition"},
            {{"sync"}, "product directory not specified; set $ANDROID_PRODUCT_OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A usage error ends the command line's thread, so `returned` is false and the captured
        // output is the message alone, with no newline.
        CommandResult result = run_adb(c.words);
        EXPECT_FALSE(result.returned);
        EXPECT_EQ(result.output, c.message);
    }
}

TEST_F(SyncCommandTest, FailuresGiveExitCodeOneAndTheProcessGoesOn) {
    devsim::DeviceOptions options;
    // Each fault is tied to one device path, so every command below meets at most the fault of the
    // file it copies.
    options.sync.faults = {
            {"/sdcard/big", devsim::SyncFaultKind::kFailMidSend, "disk full", 2},
            {"/sdcard/t.bin", devsim::SyncFaultKind::kTruncatedCompressed, "", 0},
            {"/sdcard/cut.bin", devsim::SyncFaultKind::kCloseMidReceive, "", 2},
    };
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    ASSERT_EQ(device.files().WriteFile("/sdcard/t.bin", 0644, kMtime, random_content(300000, 6)),
              0);
    ASSERT_EQ(device.files().WriteFile("/sdcard/cut.bin", 0644, kMtime,
                                       random_content(600000, 7)),
              0);
    const std::string big = Local("big");
    write_local_file(big, random_content(4 << 20, 8), kMtime);

    CommandResult push = run_adb({"push", big, "/sdcard/big"});
    ASSERT_TRUE(push.returned);
    EXPECT_EQ(push.code, 1);
    EXPECT_NE(push.output.find("adb: error: failed to copy '" + big +
                               "' to '/sdcard/big': remote disk full\n"),
              std::string::npos)
            << push.output;

    CommandResult truncated = run_adb({"pull", "-z", "zstd", "/sdcard/t.bin", Local("t.bin")});
    ASSERT_TRUE(truncated.returned);
    EXPECT_EQ(truncated.code, 1);
    EXPECT_NE(truncated.output.find("adb: error: decompress failed\n"), std::string::npos)
            << truncated.output;
    // A failed pull leaves no partial local file behind.
    EXPECT_FALSE(local_path_exists(Local("t.bin")));

    CommandResult cut = run_adb({"pull", "/sdcard/cut.bin", Local("cut.bin")});
    ASSERT_TRUE(cut.returned);
    EXPECT_EQ(cut.code, 1);
    EXPECT_FALSE(local_path_exists(Local("cut.bin")));

    // A missing remote file fails at the stat, before any transfer.
    CommandResult missing = run_adb({"pull", "/sdcard/none", Local("none")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.output,
              "adb: error: failed to stat remote object '/sdcard/none': No such file or "
              "directory\n");

    // The same process, server and device still do their work.
    CommandResult after = run_adb({"pull", "/sdcard/t.bin", Local("t.bin")});
    EXPECT_EQ(after.code, 0) << after.output;
}

TEST_F(SyncCommandTest, SyncOfProductPartitions) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    const std::string product = Local("out");
    ASSERT_TRUE(make_directories(product + "/system/bin"));
    ASSERT_TRUE(make_directories(product + "/vendor"));
    write_local_file(product + "/system/bin/tool", "tool", kMtime);
    write_local_file(product + "/system/build.prop", "prop", kMtime);
    write_local_file(product + "/vendor/v", "v", kMtime);
    setenv("ANDROID_PRODUCT_OUT", product.c_str(), 1);

    // With no partition named, system and vendor are both synced, each with its own line: 2 files
    // and 1 file.
    CommandResult first = run_adb({"sync"});
    ASSERT_TRUE(first.returned);
    EXPECT_EQ(first.code, 0) << first.output;
    const std::regex pushed(R"(/system/: 2 files pushed, 0 skipped\..*
/vendor/: 1 file pushed, 0 skipped\..*
)");
    EXPECT_TRUE(std::regex_match(first.output, pushed)) << first.output;
    std::string content;
    EXPECT_EQ(device.files().ReadFile("/system/bin/tool", &content), 0);

    // Contents and times are unchanged, so both system files are skipped.
    CommandResult second = run_adb({"sync", "system"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.output, "/system/: 0 files pushed, 2 skipped.\n");

    // Changed content and a later mtime make build.prop differ; with -l it is only listed, not
    // pushed, and the unchanged tool is the one counted as skipped.
    write_local_file(product + "/system/build.prop", "changed", kMtime + 1);
    CommandResult list = run_adb({"sync", "-l", "system"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.output, "would push: " + product + "/system/build.prop -> /system/build.prop\n" +
                                   "/system/: 0 files pushed, 1 skipped.\n");
}

TEST_F(SyncCommandTest, ListingAndSeveralSources) {
    devsim::DeviceSimulator& device = environment_.StartDevice({});
    ASSERT_EQ(device.files().WriteFile("/sdcard/p/one", 0644, kMtime, "1"), 0);
    ASSERT_EQ(device.files().WriteFile("/sdcard/p/two", 0644, kMtime, "22"), 0);

    CommandResult ls = run_adb({"ls", "/sdcard/p"});
    EXPECT_EQ(ls.code, 0);
    EXPECT_EQ(ls.output, "");  // the entries go to the real standard output

    const std::string into = Local("into");
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    // -a keeps the device's mtime on the pulled files, which the stat below checks.
    CommandResult pull = run_adb({"pull", "-a", "/sdcard/p/one", "/sdcard/p/two", into});
    EXPECT_EQ(pull.code, 0) << pull.output;
    EXPECT_EQ(read_local_file(into + "/one"), "1");
    EXPECT_EQ(read_local_file(into + "/two"), "22");
    struct stat st;
    ASSERT_EQ(stat((into + "/two").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kMtime);
    // Two rate lines and the overall line without a name.
    const std::regex lines(R"(/sdcard/p/one: 1 file pulled, 0 skipped\..*
/sdcard/p/two: 1 file pulled, 0 skipped\..*
2 files pulled, 0 skipped\..*
)");
    EXPECT_TRUE(std::regex_match(pull.output, lines)) << pull.output;
}

}  // namespace

// A local file that cannot be created ends only its own source: the device's
// reply to that source is never asked for, so the later sources still copy.
class SyncPullCreateFailureTest : public testing::TestWithParam<bool> {
  protected:
    SyncTestEnvironment environment_;
};

TEST_P(SyncPullCreateFailureTest, LaterSourcesAreStillPulled) {
    devsim::DeviceOptions options;
    // The true parameter takes away the sendrecv_v2 feature; the test names this run Version1.
    if (GetParam()) options.features = sync_features_without({"sendrecv_v2"});
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    const std::string big = random_content(300000, 9);
    ASSERT_EQ(device.files().WriteFile("/sdcard/small.bin", 0644, kMtime, "small"), 0);
    ASSERT_EQ(device.files().WriteFile("/sdcard/big.bin", 0644, kMtime, big), 0);
    const std::string into = environment_.local_dir() + "/into";
    // A directory where small.bin would be written makes its creation fail with "Is a directory".
    ASSERT_TRUE(make_directories(into + "/small.bin"));

    CommandResult pull = run_adb({"pull", "/sdcard/small.bin", "/sdcard/big.bin", into});
    ASSERT_TRUE(pull.returned);
    EXPECT_EQ(pull.code, 1);
    EXPECT_NE(pull.output.find("adb: error: cannot create '" + into + "/small.bin': Is a directory"),
              std::string::npos)
            << pull.output;
    // The failed source must not leave the rest of the exchange out of step, which would show up
    // as a protocol fault.
    EXPECT_EQ(pull.output.find("protocol fault"), std::string::npos) << pull.output;
    // The later source arrives complete after the earlier one failed.
    EXPECT_TRUE(read_local_file(into + "/big.bin") == big);
}

INSTANTIATE_TEST_SUITE_P(Versions, SyncPullCreateFailureTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Version1" : "Version2";
                         });
