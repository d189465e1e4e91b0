// "install" with one package, streamed and pushed, and "uninstall", against
// the simulated device's package manager.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_test_support.h"
#include "support/thread_ending.h"

namespace {

using InstallCommandTest = InstallTest;

// More than one packet's worth, so the bytes cross several writes.
constexpr size_t kLargeSize = 300 * 1024 + 17;

// The exec form quotes each word in single quotes, but the size after -S stays bare: 300 * 1024 +
// 17 = 307217.
TEST_F(InstallCommandTest, StreamedInstallThroughExecSendsExactlyTheFile) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    std::string apk = Package("app.apk", kLargeSize);

    // The mark ensures that only services opened by this run are compared.
    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", "-r", "-t", apk});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{"exec:cmd package 'install' '-r' '-t' -S 307217"}));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Performing Streamed Install\nSuccess\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.output, "");

    std::vector<devsim::PackageRequest> requests = device.packages().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].words, (std::vector<std::string>{"install", "-r", "-t", "-S", "307217"}));
    std::vector<devsim::ReceivedPackageFile> files = device.packages().Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].declared_size, kLargeSize);
    EXPECT_EQ(files[0].size, kLargeSize);
    // The device received no bytes past the declared size.
    EXPECT_EQ(files[0].trailing_bytes, 0u);
    EXPECT_EQ(files[0].sha256, sha256_of_file(apk));
}

// With abb_exec the words reach the device as separate arguments, without a shell. The apostrophe
// in the file name and the space and semicolon in the user word need no quoting.
TEST_F(InstallCommandTest, StreamedInstallThroughAbbExecSendsExactlyTheFile) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    // A word that a shell would split or expand reaches the device whole.
    std::string apk = Package("it's here.apk", kLargeSize);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", "--user", "a b;c", apk});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{
                      abb_exec({"package", "install", "--user", "a b;c", "-S", "307217"})}));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Performing Streamed Install\nSuccess\n");
    EXPECT_EQ(run.err, "");
    std::vector<devsim::ReceivedPackageFile> files = device.packages().Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, kLargeSize);
    EXPECT_EQ(files[0].trailing_bytes, 0u);
    EXPECT_EQ(files[0].sha256, sha256_of_file(apk));
}

// A single quote inside a word is written as '\'' (close, escaped quote, reopen), so a b;c'd
// becomes 'a b;c'\''d'. The request words show that the device parses it back unchanged.
TEST_F(InstallCommandTest, ExecFormQuotesWordsForTheDeviceShell) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    std::string apk = Package("app.apk", 10);

    StreamsCommandResult run = run_adb_with_streams({"install", "--user", "a b;c'd", apk});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(device.log().Texts(devsim::log_kind::kExec),
              (std::vector<std::string>{"cmd package 'install' '--user' 'a b;c'\\''d' -S 10"}));
    std::vector<devsim::PackageRequest> requests = device.packages().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].words,
              (std::vector<std::string>{"install", "--user", "a b;c'd", "-S", "10"}));
}

// Shared by both forms. A Failure reply gives code 1, standard output keeps only the heading line,
// and the error names the path and repeats the reply. One request was still sent.
void expect_failure_reply_fails(devsim::DeviceSimulator& device, const std::string& apk) {
    device.packages().SetFailure("install", "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n");

    StreamsCommandResult run = run_adb_with_streams({"install", apk});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "Performing Streamed Install\n");
    EXPECT_EQ(run.err,
              "adb: failed to install " + apk + ": Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n");
    ASSERT_EQ(device.packages().Requests().size(), 1u);
}

TEST_F(InstallCommandTest, FailureReplyFailsTheExecInstall) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    expect_failure_reply_fails(device, Package("app.apk", 4096));
}

TEST_F(InstallCommandTest, FailureReplyFailsTheAbbExecInstall) {
    devsim::DeviceSimulator& device = Start({"cmd", "abb_exec"});
    expect_failure_reply_fails(device, Package("app.apk", 4096));
}

// The local stat fails before any device contact, so no service is opened.
TEST_F(InstallCommandTest, MissingPackageFileIsReportedAndNothingIsSent) {
    devsim::DeviceSimulator& device = Start({"cmd"});
    std::string apk = environment_.local_dir() + "/gone.apk";

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", apk});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "adb: failed to stat " + apk + ": No such file or directory\n");
    EXPECT_TRUE(services_since(device, mark).empty());
}

// Without features the install is a push: sync, then pm on the copy in /data/local/tmp, then rm
// with standard input taken from /dev/null.
TEST_F(InstallCommandTest, PushInstallCopiesInstallsAndRemoves) {
    devsim::DeviceSimulator& device = Start({});
    std::string apk = Package("app.apk", kLargeSize);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", "-r", apk});

    EXPECT_EQ(services_since(device, mark),
              (std::vector<std::string>{"sync:",
                                        "shell:pm 'install' '-r' '/data/local/tmp/app.apk'",
                                        "shell:rm '/data/local/tmp/app.apk' </dev/null"}));
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Performing Push Install\n");
    EXPECT_EQ(run.err, "");
    // The device's "pm" output lands in the captured output, after the push's lines.
    EXPECT_NE(run.output.find("app.apk: 1 file pushed"), std::string::npos) << run.output;
    // "Success\n" is exactly 8 characters, so the output must end with it.
    EXPECT_EQ(run.output.substr(run.output.size() - 8), "Success\n") << run.output;

    std::vector<devsim::ReceivedPackageFile> files = device.packages().Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "/data/local/tmp/app.apk");
    EXPECT_EQ(files[0].size, kLargeSize);
    EXPECT_EQ(files[0].sha256, sha256_of_file(apk));
    devsim::FileInfo info;
    // A nonzero Stat result shows that the rm removed the pushed copy.
    EXPECT_NE(device.files().Stat("/data/local/tmp/app.apk", false, &info), 0);
}

// pm's failure sets the exit code to 1, yet the copy is still removed as the third service.
TEST_F(InstallCommandTest, PushInstallGivesThePmExitCodeAndStillRemoves) {
    devsim::DeviceSimulator& device = Start({});
    device.packages().SetFailure("install", "Failure [INSTALL_FAILED_TEST_ONLY]\n");
    std::string apk = Package("app.apk", 100);

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", apk});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.output.find("Failure [INSTALL_FAILED_TEST_ONLY]\n"), std::string::npos);
    std::vector<std::string> services = services_since(device, mark);
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[2], "shell:rm '/data/local/tmp/app.apk' </dev/null");
}

TEST_F(InstallCommandTest, FailedPushRunsNothingElse) {
    devsim::DeviceSimulator& device = Start({});
    std::string apk = environment_.local_dir() + "/gone.apk";

    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", apk});

    ASSERT_TRUE(run.returned);
    // A failed push gives -1, which differs from the 1 that a pm failure gives.
    EXPECT_EQ(run.code, -1);
    EXPECT_EQ(run.out, "Performing Push Install\n");
    for (const std::string& service : services_since(device, mark)) {
        // rfind with position 0 checks only for the "shell:" prefix.
        EXPECT_EQ(service.rfind("shell:", 0), std::string::npos) << service;
    }
    EXPECT_TRUE(device.packages().Requests().empty());
}

// Both forms of uninstall go through a shell: service, not exec, and print the device's reply.
void expect_uninstall_runs(devsim::DeviceSimulator& device, const std::string& service) {
    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"uninstall", "--user", "0", "com.example.app"});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "Success\n");
    EXPECT_EQ(services_since(device, mark), std::vector<std::string>{service});
}

TEST_F(InstallCommandTest, UninstallRunsCmdPackage) {
    expect_uninstall_runs(Start({"cmd"}),
                          "shell:cmd package 'uninstall' '--user' '0' 'com.example.app'");
}

TEST_F(InstallCommandTest, UninstallRunsPmWithoutCmd) {
    expect_uninstall_runs(Start({}), "shell:pm 'uninstall' '--user' '0' 'com.example.app'");
}

// The opening text that both forms print when they refuse -k.
constexpr char kKeepDataHead[] =
        "The -k option uninstalls the application while retaining the data/cache.\n"
        "At the moment, there is no way to remove the remaining data.\n"
        "You will have to reinstall the application with the same signature, and fully "
        "uninstall it.\n";

// -k is refused locally: code 1, the text on standard output, and nothing sent to the device.
void expect_keep_data_refused(devsim::DeviceSimulator& device, const std::string& out) {
    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"uninstall", "-k", "com.example.app"});

    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(services_since(device, mark).empty());
    EXPECT_TRUE(device.packages().Requests().empty());
}

TEST_F(InstallCommandTest, UninstallKeepingDataIsRefusedByTheCmdForm) {
    expect_keep_data_refused(Start({"cmd"}), std::string(kKeepDataHead) +
                                                     "If you truly wish to continue, execute 'adb "
                                                     "shell cmd package uninstall -k'.\n");
}

TEST_F(InstallCommandTest, UninstallKeepingDataIsRefusedByThePmForm) {
    expect_keep_data_refused(
            Start({}),
            std::string(kKeepDataHead) +
                    "If you truly wish to continue, execute 'adb shell pm uninstall -k'\n.");
}

// Each command given without its argument must not return normally and must print the message
// without a newline. The test is skipped where SKIP_IF_THREAD_ENDING_UNSUPPORTED applies.
TEST_F(InstallCommandTest, PackageCommandsNeedAnArgument) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start({"cmd"});
    for (const char* word : {"install", "install-multiple", "install-multi-package", "uninstall"}) {
        StreamsCommandResult run = run_adb_with_streams({word});
        EXPECT_FALSE(run.returned) << word;
        EXPECT_EQ(run.output, std::string(word) + " requires an argument");
    }
}

}  // namespace
