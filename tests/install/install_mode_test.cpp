// How "install" picks its method: the device's features, the options,
// ADB_INSTALL_DEFAULT_INCREMENTAL and the device's own default setting,
// seen from the device as the services it is asked to open. One process per
// row, so each row fetches its device's features afresh.
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_test_support.h"
#include "support/thread_ending.h"

namespace {

// The literal 5000 is also written into the expected "-S 5000" service strings below, so changing
// this size means changing those strings too; the test body also checks that the device received
// exactly this many bytes.
constexpr size_t kPackageSize = 5000;
constexpr char kApk[] = "APK";  // stands for the local package's path

// Rows whose expected services begin with this query are the ones where install asked the device
// for its default; the words reach the device joined by NUL bytes, as abb_exec builds them.
const std::string kSettingsQuery =
        abb_exec({"settings", "get", "enable_adb_incremental_install_default"});
const std::string kAbbStream = abb_exec({"package", "install", "-S", "5000"});
// The push method uploads over sync, runs pm on the uploaded copy, then removes it; the remote
// name app.apk matches the local file the test creates.
const std::vector<std::string> kPush = {
        "sync:",
        "shell:pm 'install' '/data/local/tmp/app.apk'",
        "shell:rm '/data/local/tmp/app.apk' </dev/null",
};

// One table row. When fatal is set, code is not checked and no received file is checked, because
// the command ends its thread instead of returning.
struct ModeCase {
    const char* name;
    std::vector<std::string> features;  // besides the sync features
    std::vector<std::string> args;      // after "install"
    const char* environment;            // ADB_INSTALL_DEFAULT_INCREMENTAL, or null
    const char* device_setting;         // the device's answer to the settings query
    std::vector<std::string> services;  // what the device is asked to open, in order
    std::string out;                    // the real standard output
    int code;                           // the exit code, when it returns
    const char* fatal;                  // the fatal message, when the command ends its thread
};

// Lets gtest print a failing row by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& stream, const ModeCase& c) {
    return stream << c.name;
}

// Only the streamed text has a "Success" line; push rows expect just the header on standard
// output.
const char kStreamed[] = "Performing Streamed Install\nSuccess\n";
const char kPushed[] = "Performing Push Install\n";

// Rows whose services start with abb_exec all end on kAbbStream, so the table shows whether the
// settings query is made, not which method the device finally takes. Matching on the environment
// value is case-sensitive: "no" and "0" skip the query, while "yes" and "No" do not. Fatal rows
// expect no services, so each check there happens before any service is opened. Some of them still
// expect a "Performing ... Install" line, because that line is printed before the check fails.
const ModeCase kCases[] = {
        {"DefaultAsksTheDeviceThenFallsBackToStreaming", {"cmd", "abb_exec"}, {kApk}, nullptr,
         "null\n", {kSettingsQuery, kAbbStream}, kStreamed, 0, nullptr},
        {"DeviceSettingFalseStreams", {"cmd", "abb_exec"}, {kApk}, nullptr, "0",
         {kSettingsQuery, kAbbStream}, kStreamed, 0, nullptr},
        {"DeviceSettingTrueKeepsIncrementalFirst", {"cmd", "abb_exec"}, {kApk}, nullptr, "true",
         {kSettingsQuery, kAbbStream}, kStreamed, 0, nullptr},
        {"EnvironmentFalseSkipsTheQuery", {"cmd", "abb_exec"}, {kApk}, "no", "null\n",
         {kAbbStream}, kStreamed, 0, nullptr},
        {"EnvironmentZeroSkipsTheQuery", {"cmd", "abb_exec"}, {kApk}, "0", "null\n", {kAbbStream},
         kStreamed, 0, nullptr},
        {"EnvironmentTrueChangesNothing", {"cmd", "abb_exec"}, {kApk}, "yes", "null\n",
         {kSettingsQuery, kAbbStream}, kStreamed, 0, nullptr},
        {"EnvironmentOtherWordChangesNothing", {"cmd", "abb_exec"}, {kApk}, "No", "null\n",
         {kSettingsQuery, kAbbStream}, kStreamed, 0, nullptr},
        {"WithoutAbbExecStreamsThroughExec", {"cmd"}, {kApk}, nullptr, "null\n",
         {"exec:cmd package 'install' -S 5000"}, kStreamed, 0, nullptr},
        {"WithoutCmdPushes", {}, {kApk}, nullptr, "null\n", kPush, kPushed, 0, nullptr},
        {"NoStreamingPushes", {"cmd", "abb_exec"}, {"--no-streaming", kApk}, nullptr, "null\n",
         kPush, kPushed, 0, nullptr},
        {"StreamingSkipsTheQuery", {"cmd", "abb_exec"}, {"--streaming", kApk}, nullptr, "null\n",
         {kAbbStream}, kStreamed, 0, nullptr},
        {"LastMethodOptionWins", {"cmd", "abb_exec"}, {"--streaming", "--no-streaming", kApk},
         nullptr, "null\n", kPush, kPushed, 0, nullptr},
        {"NoIncrementalSkipsTheQuery", {"cmd", "abb_exec"}, {"--no-incremental", kApk}, nullptr,
         "null\n", {kAbbStream}, kStreamed, 0, nullptr},
        {"NoIncrAbbreviationSkipsTheQuery", {"cmd", "abb_exec"}, {"--no-incr", kApk}, nullptr,
         "null\n", {kAbbStream}, kStreamed, 0, nullptr},
        {"ShortIncPrefixReachesTheDevice", {"cmd"}, {"--inc", "-r", kApk}, nullptr, "null\n",
         {"exec:cmd package 'install' '--inc' '-r' -S 5000"}, kStreamed, 0, nullptr},
        {"ShortNoIncPrefixReachesTheDevice", {"cmd", "abb_exec"}, {"--no-inc", kApk}, "off",
         "null\n", {abb_exec({"package", "install", "--no-inc", "-S", "5000"})}, kStreamed, 0,
         nullptr},
        {"AgentOptionsAreDropped", {"cmd"}, {"--force-agent", "--no-fastdeploy", "-r", kApk},
         nullptr, "null\n", {"exec:cmd package 'install' '-r' -S 5000"}, kStreamed, 0, nullptr},
        {"StreamingOnDeviceWithoutCmd", {}, {"--streaming", kApk}, nullptr, "null\n", {}, "", 0,
         "Attempting to use streaming install on unsupported device"},
        {"IncrementalWithoutAbbExec", {"cmd"}, {"--incremental", kApk}, nullptr, "null\n", {}, "",
         0, "Device doesn't support incremental installations"},
        {"IncrementalWithFastDeploy", {"cmd", "abb_exec"}, {"--incr", "--fastdeploy", kApk},
         nullptr, "null\n", {}, "", 0,
         "--incremental and --fast-deploy options are incompatible. Please choose one"},
        {"IncrementalWithAnotherMethod", {"cmd", "abb_exec"}, {"--streaming", "--incr", kApk},
         nullptr, "null\n", {}, "", 0,
         "--incremental is not compatible with other installation modes"},
        {"FastDeployOnStreamingDevice", {"cmd"}, {"--fastdeploy", kApk}, nullptr, "null\n", {},
         "Performing Streamed Install\n", 0, "fastdeploy is disabled"},
        {"FastDeployOnPushDevice", {}, {"--fastdeploy", kApk}, nullptr, "null\n", {}, kPushed, 0,
         "fastdeploy is disabled"},
        {"NoPackageLeft", {"cmd"}, {"--streaming"}, nullptr, "null\n", {}, "", 0,
         "install requires an apk argument"},
        {"StreamedNeedsAnApkName", {"cmd"}, {"notes.txt"}, nullptr, "null\n", {},
         "Performing Streamed Install\n", 0, "filename doesn't end .apk or .apex: notes.txt"},
        {"PushNeedsAnApk", {}, {"notes.txt"}, nullptr, "null\n", {}, kPushed, 0,
         "need APK file on command line"},
        {"PushRefusesApex", {}, {"x.apex"}, nullptr, "null\n", {}, kPushed, 0,
         "APEX packages are only compatible with Streamed Install"},
        {"ApexNeedsTheDeviceFeature", {"cmd"}, {"X.APEX"}, nullptr, "null\n", {},
         "Performing Streamed Install\n", 0, ".apex is not supported on the target device"},
};

// Clearing the variable on both sides keeps a row's setting from reaching the next row. Rows with
// a null environment then test the default path, which asks the device.
class InstallModeTest : public testing::TestWithParam<ModeCase> {
  protected:
    void SetUp() override { unsetenv("ADB_INSTALL_DEFAULT_INCREMENTAL"); }
    void TearDown() override { unsetenv("ADB_INSTALL_DEFAULT_INCREMENTAL"); }

    SyncTestEnvironment environment_;
};

TEST_P(InstallModeTest, DeviceSeesTheChosenMethod) {
    const ModeCase& c = GetParam();
    // Rows that end their thread need platform support for that, so they are skipped where it is
    // missing.
    if (c.fatal) SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    devsim::DeviceOptions options;
    options.features = install_features(c.features);
    options.packages.incremental_default = c.device_setting;
    devsim::DeviceSimulator& device = environment_.StartDevice(options);
    // The package is named app.apk so that its remote path matches kPush. Seed 7 only fixes its
    // content so the hash can be compared.
    std::string apk = make_package(environment_.local_dir(), "app.apk", kPackageSize, 7);

    std::vector<std::string> words = {"install"};
    // Every kApk word becomes the real path. All other words pass through unchanged and in order.
    for (const std::string& arg : c.args) words.push_back(arg == kApk ? apk : arg);
    // The variable is set only for rows that name a value, so null rows see it absent after SetUp.
    if (c.environment) setenv("ADB_INSTALL_DEFAULT_INCREMENTAL", c.environment, 1);

    // The mark is taken after the device starts, so only services opened by this command are
    // compared.
    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams(words);

    // The comparison is exact and ordered. An empty list means the command opened no service at
    // all.
    EXPECT_EQ(services_since(device, mark), c.services);
    EXPECT_EQ(run.out, c.out);
    // A command that ended its thread never returned, so its exit code is meaningless and only
    // standard error is checked.
    if (c.fatal) {
        EXPECT_FALSE(run.returned);
        EXPECT_EQ(run.err, fatal_text(c.fatal));
    } else {
        EXPECT_TRUE(run.returned);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.err, "");
        // Whichever method was chosen, the device must hold exactly one file, with the local
        // file's size and hash.
        std::vector<devsim::ReceivedPackageFile> files = device.packages().Files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].size, kPackageSize);
        EXPECT_EQ(files[0].sha256, sha256_of_file(apk));
    }
}

// The row name becomes the test name, so names must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, InstallModeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
