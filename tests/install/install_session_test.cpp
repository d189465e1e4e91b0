// "install-multiple" and "install-multi-package": the package manager's
// sessions as the device sees them, finished with a commit when everything
// went in and abandoned otherwise.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_test_support.h"
#include "support/thread_ending.h"

namespace {

using devsim::PackageSessionState;

// The base fixture sets ADB_INSTALL_DEFAULT_INCREMENTAL to "0" for every test here.
class InstallSessionTest : public InstallTest {
  protected:
    // index is the order in which the device received the files. Besides session, name and hash,
    // the check demands no trailing bytes, so exactly the file's size must have been consumed.
    void ExpectReceived(devsim::DeviceSimulator& device, size_t index, int session,
                        const std::string& name, const std::string& path) {
        std::vector<devsim::ReceivedPackageFile> files = device.packages().Files();
        // In a void helper, a failed ASSERT returns from the helper only, and the calling test
        // goes on.
        ASSERT_LT(index, files.size());
        EXPECT_EQ(files[index].session, session);
        EXPECT_EQ(files[index].name, name);
        EXPECT_EQ(files[index].size, read_local_file(path).size());
        EXPECT_EQ(files[index].trailing_bytes, 0u);
        EXPECT_EQ(files[index].sha256, sha256_of_file(path));
    }
};

// The create service carries the total size, 200000 + 3000 = 203000, followed by the user's
// options. Each write carries its own size, the session id and the base name, and a single commit
// follows. The expected services show the simulator's first session id as 1001.
TEST_F(InstallSessionTest, InstallMultipleWritesEveryFileIntoOneSession) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    std::string a = Package("a.apk", 200000);
    std::string b = Package("b.dm", 3000);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", "-r", a, b});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      abb_exec({"package", "install-create", "-S", "203000", "-r"}),
                      abb_exec({"package", "install-write", "-S", "200000", "1001", "a.apk", "-"}),
                      abb_exec({"package", "install-write", "-S", "3000", "1001", "b.dm", "-"}),
                      abb_exec({"package", "install-commit", "1001"}),
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Success\n");
    EXPECT_EQ(run.err, "");
    // Session returns an empty optional for an unknown id, so it is checked before it is
    // dereferenced.
    std::optional<devsim::PackageSession> session = device.packages().Session(1001);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state, PackageSessionState::kCommitted);
    EXPECT_EQ(session->total_size, 203000u);
    EXPECT_EQ(session->options, std::vector<std::string>{"-r"});
    ExpectReceived(device, 0, 1001, "a.apk", a);
    ExpectReceived(device, 1, 1001, "b.dm", b);
}

// Through exec, user options and file names are single-quoted, so "a b.apk" keeps its space. The
// create size is 10 + 20 = 30, and the .FSV_SIG file is written as an entry of its own.
TEST_F(InstallSessionTest, InstallMultipleThroughExecQuotesUserWords) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    std::string a = Package("a b.apk", 10);
    std::string sig = Package("a.FSV_SIG", 20);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", "--user", "0", a, sig});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      "exec:cmd package install-create -S 30 '--user' '0'",
                      "exec:cmd package install-write -S 10 1001 'a b.apk' -",
                      "exec:cmd package install-write -S 20 1001 'a.FSV_SIG' -",
                      "exec:cmd package install-commit 1001",
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
    ExpectReceived(device, 0, 1001, "a b.apk", a);
}

// Without cmd, every step runs through "pm" instead of "cmd package".
TEST_F(InstallSessionTest, InstallMultipleUsesPmWithoutCmd) {
    devsim::DeviceSimulator& device = Start({});
    std::string a = Package("a.apk", 10);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", a});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      "exec:pm install-create -S 10",
                      "exec:pm install-write -S 10 1001 'a.apk' -",
                      "exec:pm install-commit 1001",
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
}

// The first failed write stops the loop, so b is never written. The session is abandoned, the
// command exits 1, and standard error carries the quoted path followed by the device's reply.
TEST_F(InstallSessionTest, InstallMultipleAbandonsAfterAFailedWrite) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    // Every install-write service replies with this failure text.
    device.packages().SetFailure("install-write", "Failure [INSTALL_FAILED_TEST]\n");
    std::string a = Package("a.apk", 100);
    std::string b = Package("b.apk", 100);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", a, b});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      abb_exec({"package", "install-create", "-S", "200"}),
                      abb_exec({"package", "install-write", "-S", "100", "1001", "a.apk", "-"}),
                      abb_exec({"package", "install-abandon", "1001"}),
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "adb: failed to write \"" + a + "\"\nFailure [INSTALL_FAILED_TEST]\n");
    EXPECT_EQ(device.packages().Session(1001)->state, PackageSessionState::kAbandoned);
}

// Only the create service is opened. With no session id, nothing is abandoned.
TEST_F(InstallSessionTest, InstallMultipleReportsAFailedCreate) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    device.packages().SetFailure("install-create", "Failure [INSTALL_FAILED_NO_SPACE]\n");
    std::string a = Package("a.apk", 100);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", a});

    EXPECT_EQ(services_since(device, mark).size(), 1u);
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "adb: failed to create session\nFailure [INSTALL_FAILED_NO_SPACE]\n");
}

TEST_F(InstallSessionTest, InstallMultipleReportsAFailedCommit) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    device.packages().SetFailure("install-commit", "Failure [INSTALL_FAILED_CONFLICT]\n");
    std::string a = Package("a.apk", 100);

    StreamsCommandResult run = run_adb_with_streams({"install-multiple", a});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "adb: failed to finalize session\nFailure [INSTALL_FAILED_CONFLICT]\n");
}

// m.apex is never created, and the error is about APEX rather than stat, so this refusal comes
// before any file is examined.
TEST_F(InstallSessionTest, InstallMultipleRefusesApex) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start({"cmd", "abb_exec"});
    std::string a = Package("a.apk", 100);

    StreamsCommandResult run = run_adb_with_streams({"install-multiple", a, environment_.local_dir() + "/m.apex"});

    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.err, fatal_text("APEX packages are not compatible with install-multiple"));
}

// "-r" is an option, so no package word is left.
TEST_F(InstallSessionTest, InstallMultipleNeedsAPackageFile) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start({"cmd", "abb_exec"});
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", "-r"});
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.err, fatal_text("need APK file on command line"));
}

// The stat failure ends the command with the system's error text, before any service is opened.
TEST_F(InstallSessionTest, InstallMultipleStopsAtAMissingPackageFile) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start({"cmd", "abb_exec"});
    std::string gone = environment_.local_dir() + "/gone.apk";
    StreamsCommandResult run = run_adb_with_streams({"install-multiple", gone});
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.err, fatal_text("failed to stat \"" + gone + "\": No such file or directory"));
}

// The parent session gets --multi-package plus the user's options. Each package argument gets one
// child session, and paths joined by ":" share a child. Entry names are prefixed with the
// argument's index counted from the command word: x is at 2, and y:z is at 3. Each child is
// created and written before the next is created. install-add-session then lists the parent and
// its children, and only the parent is committed.
TEST_F(InstallSessionTest, MultiPackageCreatesParentAndChildren) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    std::string x = Package("x.apk", 1000);
    std::string y = Package("y.apk", 2000);
    std::string z = Package("z.apk", 3000);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", "-r", x, y + ":" + z});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      abb_exec({"package", "install-create", "--multi-package", "-r"}),
                      abb_exec({"package", "install-create", "-r"}),
                      abb_exec({"package", "install-write", "-S", "1000", "1002", "2_x.apk", "-"}),
                      abb_exec({"package", "install-create", "-r"}),
                      abb_exec({"package", "install-write", "-S", "2000", "1003", "3_y.apk", "-"}),
                      abb_exec({"package", "install-write", "-S", "3000", "1003", "3_z.apk", "-"}),
                      abb_exec({"package", "install-add-session", "1001", "1002", "1003"}),
                      abb_exec({"package", "install-commit", "1001"}),
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Created parent session ID 1001.\nCreated child session ID 1002.\n"
              "Created child session ID 1003.\nSuccess\n");
    EXPECT_EQ(run.err, "");
    std::optional<devsim::PackageSession> parent = device.packages().Session(1001);
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->children, (std::vector<int>{1002, 1003}));
    EXPECT_EQ(parent->state, PackageSessionState::kCommitted);
    // Child 1003 ends committed although no commit service named it.
    EXPECT_EQ(device.packages().Session(1003)->state, PackageSessionState::kCommitted);
    ExpectReceived(device, 0, 1002, "2_x.apk", x);
    ExpectReceived(device, 1, 1003, "3_y.apk", y);
    ExpectReceived(device, 2, 1003, "3_z.apk", z);
}

// Options count toward the index: the timeout and its value take 1 and 2, so x is at 3 and y:z at
// 4. The timeout also reaches the commit, ahead of the id, while in the test above "-r" did not.
TEST_F(InstallSessionTest, MultiPackageEntryNamesCountFromTheCommandWord) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    std::string x = Package("x.apk", 10);
    std::string y = Package("y.apk", 20);
    std::string z = Package("z.apk", 30);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", "--staged-ready-timeout", "60000", x,
                                  y + ":" + z});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      "exec:cmd package install-create --multi-package '--staged-ready-timeout' "
                      "'60000'",
                      "exec:cmd package install-create '--staged-ready-timeout' '60000'",
                      "exec:cmd package install-write -S 10 1002 '3_x.apk' -",
                      "exec:cmd package install-create '--staged-ready-timeout' '60000'",
                      "exec:cmd package install-write -S 20 1003 '4_y.apk' -",
                      "exec:cmd package install-write -S 30 1003 '4_z.apk' -",
                      "exec:cmd package install-add-session 1001 1002 1003",
                      "exec:cmd package install-commit '--staged-ready-timeout' '60000' 1001",
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
}

// The order is: 0 parent create, 1 and 2 first child, 3 and 4 second child, 5 add-session, 6
// commit. After that the children are abandoned in creation order, then the parent.
TEST_F(InstallSessionTest, MultiPackageAbandonsEverySessionAfterAFailedCommit) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    device.packages().SetFailure("install-commit", "Failure [INSTALL_FAILED_CONFLICT]\n");
    std::string x = Package("x.apk", 10);
    std::string y = Package("y.apk", 20);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", x, y});

    std::vector<std::string> services = services_since(device, mark);
    ASSERT_EQ(services.size(), 10u);
    EXPECT_EQ(services[6], abb_exec({"package", "install-commit", "1001"}));
    EXPECT_EQ(std::vector<std::string>(services.begin() + 7, services.end()),
              (std::vector<std::string>{
                      abb_exec({"package", "install-abandon", "1002"}),
                      abb_exec({"package", "install-abandon", "1003"}),
                      abb_exec({"package", "install-abandon", "1001"}),
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "adb: failed to finalize session\nFailure [INSTALL_FAILED_CONFLICT]\n"
              "Attempting to abandon session ID 1002\n"
              "Attempting to abandon session ID 1003\n"
              "Attempting to abandon session ID 1001\n");
    for (int id : {1001, 1002, 1003}) {
        EXPECT_EQ(device.packages().Session(id)->state, PackageSessionState::kAbandoned) << id;
    }
}

// The first failed write stops creation, so y's child session is never made.
TEST_F(InstallSessionTest, MultiPackageAbandonsAfterAFailedWrite) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    device.packages().SetFailure("install-write", "Failure [INSTALL_FAILED_TEST]\n");
    std::string x = Package("x.apk", 10);
    std::string y = Package("y.apk", 20);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", x, y});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      abb_exec({"package", "install-create", "--multi-package"}),
                      abb_exec({"package", "install-create"}),
                      abb_exec({"package", "install-write", "-S", "10", "1002", "1_x.apk", "-"}),
                      abb_exec({"package", "install-abandon", "1001"}),
                      abb_exec({"package", "install-abandon", "1002"}),
                      abb_exec({"package", "install-abandon", "1001"}),
              }));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out,
              "Created parent session ID 1001.\nCreated child session ID 1002.\nSuccess\n");
    EXPECT_EQ(run.err,
              "adb: failed to write " + x + "\nFailure [INSTALL_FAILED_TEST]\n"
              "Attempting to abandon session ID 1002\n"
              "Attempting to abandon session ID 1001\n");
}

// With the apex feature and an .apex package present, the parent and every child get --staged.
// Index 3 is the second child's create, and only that one also gets --apex.
TEST_F(InstallSessionTest, MultiPackageMarksApexSessionsStaged) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec", "apex"});
    std::string x = Package("x.apk", 10);
    std::string m = Package("m.apex", 20);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", x, m});

    std::vector<std::string> services = services_since(device, mark);
    ASSERT_EQ(services.size(), 7u);
    EXPECT_EQ(services[0], abb_exec({"package", "install-create", "--multi-package", "--staged"}));
    EXPECT_EQ(services[1], abb_exec({"package", "install-create", "--staged"}));
    EXPECT_EQ(services[3], abb_exec({"package", "install-create", "--staged", "--apex"}));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
}

// The missing cmd feature is reported with exit code 1, not by ending the thread, and no service
// is opened.
TEST_F(InstallSessionTest, MultiPackageNeedsCmd) {
    devsim::DeviceSimulator& device = Start({});
    std::string x = Package("x.apk", 10);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", x});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "adb: multi-package install is not supported on this device\n");
    EXPECT_TRUE(services_since(device, mark).empty());
}

// notes.txt is neither APK nor APEX, so no package is left to install.
TEST_F(InstallSessionTest, MultiPackageNeedsPackages) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start({"cmd"});
    StreamsCommandResult run = run_adb_with_streams({"install-multi-package", "-r", "notes.txt"});
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.err, fatal_text("need APK or APEX files on command line"));
}

}  // namespace
