// "bugreport": the line protocol, progress, destination naming and version
// branches with a scripted tool, then a whole report from the simulated
// device.
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/bugreport.h"
#include "maintenance_test_support.h"
#include "support/thread_ending.h"

namespace {

// One scripted tool run: the bytes it sends to standard output, the bytes it sends to standard
// error, and the exit code handed to the callback's completion.
struct ToolRun {
    std::string out;
    std::string err;
    int code = 0;
};

// A Bugreport whose device is a table of tool runs; it records the pulls and
// the progress it was asked to show.
class ScriptedBugreport : public Bugreport {
  public:
    // Keyed by the exact command string; a command missing from the table is added by operator[]
    // as an empty run with code 0, so an unscripted command succeeds with no output.
    std::map<std::string, ToolRun> tool;
    bool pull_succeeds = true;
    std::vector<std::string> commands;
    std::vector<std::pair<std::string, std::string>> pulls;  // device path, destination
    // Every ShowProgress call, with its status text and percent, in call order.
    std::vector<std::pair<std::string, int>> progress;

    // Records the command, then hands the scripted output and error to the callback before
    // completion, so every line is parsed before the exit code is seen; the result is whatever the
    // callback's completion returns.
    int RunShellCommand(const std::string& command, bool,
                        StandardStreamsCallbackInterface* callback) override {
        commands.push_back(command);
        const ToolRun& run = tool[command];
        if (!run.out.empty()) callback->OnOutput(run.out.data(), static_cast<int>(run.out.size()));
        if (!run.err.empty()) {
            callback->OnErrorOutput(run.err.data(), static_cast<int>(run.err.size()));
        }
        return callback->OnCompletion(run.code);
    }
    bool PullFile(const std::vector<const char*>& paths, const char* destination, bool,
                  const char*) override {
        // Only the first source path is kept; paths.at throws if the list is empty.
        pulls.emplace_back(paths.at(0), destination);
        return pull_succeeds;
    }
    void ShowProgress(const std::string& status, int percent) override {
        progress.emplace_back(status, percent);
    }
};

class BugreportTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(current_directory_ok());
        // Each test starts with a tool that reports version 1.1 on standard error, which the tests
        // below show selects the 'bugreportz -p' run with progress; tests override it for other
        // branches.
        bugreport_.tool["bugreportz -v"] = {"", "1.1\n", 0};
    }
    // Records the working directory, because the default destination lands there; a path longer
    // than the buffer makes the setup fail.
    bool current_directory_ok() {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
        cwd_ = buffer;
        return true;
    }
    // Prepends the program name as argv[0]; the argv pointers stay valid because args outlives the
    // lambda that run_with_streams runs.
    StreamsCommandResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), "bugreport");
        return run_with_streams([&] {
            std::vector<const char*> argv;
            for (const std::string& arg : args) argv.push_back(arg.c_str());
            return bugreport_.Run(static_cast<int>(argv.size()), argv.data());
        });
    }

    ScriptedBugreport bugreport_;
    std::string cwd_;
    TempHome home_;
};

TEST_F(BugreportTest, ProgressIsShownRisingAndZeroAlways) {
    // Only rising percents and every 0 are shown: 5 after 10 and the repeated 20 are dropped. The
    // malformed lines (non-numeric, no slash, empty, zero total) add at most one more zero, giving
    // 10, 20 and three zeros. The status names the file from the BEGIN line.
    bugreport_.tool["bugreportz -p"] = {
            "BEGIN:/bugreports/r.zip\nPROGRESS:10/100\nPROGRESS:5/100\nPROGRESS:20/100\n"
            "PROGRESS:20/100\nPROGRESS:0/100\nPROGRESS:0/100\nPROGRESS:x/100\nPROGRESS:7\n"
            "PROGRESS:/\nPROGRESS:3/0\nOK:/bugreports/r.zip\n",
            "", 0};

    StreamsCommandResult result = Run({});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(bugreport_.progress, (std::vector<std::pair<std::string, int>>{
                                           {"generating r.zip", 10},
                                           {"generating r.zip", 20},
                                           {"generating r.zip", 0},
                                           {"generating r.zip", 0},
                                           {"generating r.zip", 0},
                                   }));
    // With no argument the report lands in the working directory under the file name from the OK
    // line, and stdout says where it went.
    EXPECT_EQ(bugreport_.pulls, (std::vector<std::pair<std::string, std::string>>{
                                        {"/bugreports/r.zip", cwd_ + "/r.zip"}}));
    EXPECT_EQ(result.out, "Bug report copied to " + cwd_ + "/r.zip\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(BugreportTest, FailAfterOkFailsWithoutAPull) {
    // The last line decides: FAIL after OK means failure with code -1 and no pull.
    bugreport_.tool["bugreportz -p"] = {"OK:/bugreports/r.zip\nFAIL:disk full\n", "", 0};
    StreamsCommandResult result = Run({});
    EXPECT_EQ(result.code, -1);
    EXPECT_TRUE(bugreport_.pulls.empty());
    EXPECT_EQ(result.err, "adb: device failed to take a zipped bugreport: disk full\n");
}

TEST_F(BugreportTest, NeitherOkNorFail) {
    bugreport_.tool["bugreportz -p"] = {"PROGRESS:1/2\n", "", 0};
    StreamsCommandResult result = Run({});
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.err, "bugreportz did not return a 'OK:' or 'FAIL:' line\n");
    EXPECT_TRUE(bugreport_.pulls.empty());
}

TEST_F(BugreportTest, UnknownLinesAreListedAndTheLastLineCounts) {
    // Lines without a known prefix are listed back on stderr after a tab, keeping the \r; the
    // empty line is not counted, and the final OK line without a newline still counts. The
    // destination 'out' gains .zip.
    bugreport_.tool["bugreportz -p"] = {"hello\n\nworld\r\nOK:/b/r.zip", "", 0};
    StreamsCommandResult result = Run({"out"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err,
              "WARNING: bugreportz generated 2 line(s) with unknown commands, device might not "
              "support zipped bugreports:\n"
              "\thello\n\tworld\r\n"
              "If the zipped bugreport was not generated, try 'adb bugreport' instead.\n");
    EXPECT_EQ(bugreport_.pulls,
              (std::vector<std::pair<std::string, std::string>>{{"/b/r.zip", "out.zip"}}));
}

TEST_F(BugreportTest, APathWithoutAFileNameIsNotPulled) {
    // Each path has no usable file name (dot, dot-dot or a trailing slash), so the run stops with
    // -1 before any pull.
    for (const char* path : {"/bugreports/..", "/bugreports/.", "/bugreports/", ".."}) {
        SCOPED_TRACE(path);
        ScriptedBugreport bugreport;
        // The version text without a newline must still select the -p run, since that is where the
        // OK line is scripted.
        bugreport.tool["bugreportz -v"] = {"", "1.1", 0};
        bugreport.tool["bugreportz -p"] = {std::string("OK:") + path + "\n", "", 0};
        StreamsCommandResult result = run_with_streams([&] {
            const char* argv[] = {"bugreport"};
            return bugreport.Run(1, argv);
        });
        EXPECT_EQ(result.code, -1);
        EXPECT_TRUE(bugreport.pulls.empty());
        EXPECT_EQ(result.err, std::string("adb: bugreportz returned a path without a file name: '") +
                                      path + "'\n");
    }
}

TEST_F(BugreportTest, FailedPullNamesBothPaths) {
    bugreport_.tool["bugreportz -p"] = {"OK:/b/r.zip\n", "", 0};
    // A failed pull gives code 1 and a message that names both the requested destination and the
    // device path.
    bugreport_.pull_succeeds = false;
    StreamsCommandResult result = Run({"x.zip"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err,
              "Bug report finished but could not be copied to 'x.zip'.\n"
              "Try to run 'adb pull /b/r.zip <directory>'\n"
              "to copy it to a directory that can be written.\n");
}

// A name already ending in .zip, in any letter case, is kept as it is; otherwise .zip is appended,
// even after .zip.txt. An existing directory gets the device's file name inside it, and so does
// the working directory when no argument is given.
TEST_F(BugreportTest, DestinationNaming) {
    std::string folder = home_.path();
    struct Case {
        std::vector<std::string> args;
        std::string destination;
    } cases[] = {
            {{"out.ZIP"}, "out.ZIP"},
            {{"out"}, "out.zip"},
            {{"a.zip.txt"}, "a.zip.txt.zip"},
            {{folder}, folder + "/r.zip"},
            {{}, cwd_ + "/r.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // The fixture's Bugreport is shared by all cases, so the recorded pulls are reset each
        // round.
        bugreport_.pulls.clear();
        bugreport_.tool["bugreportz -p"] = {"BEGIN:/data/r.zip\nOK:/data/r.zip\n", "", 0};
        StreamsCommandResult result = Run(c.args);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(bugreport_.pulls, (std::vector<std::pair<std::string, std::string>>{
                                            {"/data/r.zip", c.destination}}));
    }
}

TEST_F(BugreportTest, StreamWithAnOldToolTakesAZippedReport) {
    bugreport_.tool["bugreportz -p"] = {"OK:/data/r.zip\n", "", 0};
    // Version 1.1 cannot stream: a warning goes to stderr and the zipped flow runs with the
    // default name bugreport.zip.
    StreamsCommandResult result = Run({"--stream"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "Failed to stream bugreport: bugreportz does not support stream.\n");
    EXPECT_EQ(bugreport_.commands, (std::vector<std::string>{"bugreportz -v", "bugreportz -p"}));
    EXPECT_EQ(bugreport_.pulls, (std::vector<std::pair<std::string, std::string>>{
                                        {"/data/r.zip", "bugreport.zip"}}));
}

TEST_F(BugreportTest, StreamWithANewToolStreams) {
    // Version 1.2 and a newer major version both stream: the -s output is copied unchanged to
    // stdout, and only the -v and -s commands run.
    for (const char* version : {"1.2", "2.0"}) {
        SCOPED_TRACE(version);
        bugreport_.commands.clear();
        bugreport_.tool["bugreportz -v"] = {"", version, 0};
        bugreport_.tool["bugreportz -s"] = {"PK-zip-bytes", "", 0};
        StreamsCommandResult result = Run({"--stream"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.output, "PK-zip-bytes");
        EXPECT_EQ(bugreport_.commands,
                  (std::vector<std::string>{"bugreportz -v", "bugreportz -s"}));
    }
}

TEST_F(BugreportTest, VersionOneZeroRunsWithoutProgress) {
    // Leading spaces are tolerated. Version 1.0 runs bare bugreportz with no progress shown, so
    // its PROGRESS line counts as an unknown line.
    bugreport_.tool["bugreportz -v"] = {"", "  1.0\n", 0};
    bugreport_.tool["bugreportz"] = {"PROGRESS:5/10\nOK:/d/r.zip\n", "", 0};
    StreamsCommandResult result = Run({"x"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(bugreport_.commands, (std::vector<std::string>{"bugreportz -v", "bugreportz"}));
    EXPECT_TRUE(bugreport_.progress.empty());
    EXPECT_EQ(result.err,
              "Bugreport is in progress and it could take minutes to complete.\n"
              "Please be patient and do not cancel or disconnect your device until it "
              "completes.\n"
              "WARNING: bugreportz generated 1 line(s) with unknown commands, device might not "
              "support zipped bugreports:\n"
              "\tPROGRESS:5/10\n"
              "If the zipped bugreport was not generated, try 'adb bugreport' instead.\n");
}

TEST_F(BugreportTest, NoZippedToolFallsBackToPlainText) {
    // A version probe that exits 127 with no destination given falls back to the plain 'bugreport'
    // command, whose output passes through.
    bugreport_.tool["bugreportz -v"] = {"", "/system/bin/sh: bugreportz: not found\n", 127};
    bugreport_.tool["bugreport"] = {"== dumpstate ==\n", "", 0};
    StreamsCommandResult result = Run({});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "== dumpstate ==\n");
    EXPECT_EQ(result.err,
              "Failed to get bugreportz version, which is only available on devices running "
              "Android 7.0 or later.\nTrying a plain-text bug report instead.\n");
}

TEST_F(BugreportTest, NoZippedToolWithADestinationFails) {
    // With a destination there is no plain fallback: a failing probe's exit code is returned, an
    // empty version with code 0 gives -1, and the message quotes the probe's stdout and code.
    struct Case {
        ToolRun version;
        int code;
    } cases[] = {
            {{"sh: not found", "", 127}, 127},
            {{"", "", 0}, -1},
    };
    for (const Case& c : cases) {
        bugreport_.tool["bugreportz -v"] = c.version;
        StreamsCommandResult result = Run({"out.zip"});
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.err, "Failed to get bugreportz version: 'bugreportz -v' returned '" +
                                      c.version.out + "' (code " + std::to_string(c.version.code) +
                                      ").\nIf the device does not run Android 7.0 or above, try "
                                      "this instead:\n\tadb bugreport > bugreport.txt\n");
    }
}

TEST_F(BugreportTest, TwoArgumentsEndTheCommand) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    // Two arguments are a fatal usage error, so the run never returns and no device command is
    // sent.
    StreamsCommandResult result = Run({"a", "b"});
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(result.err, fatal_text("usage: adb bugreport [[PATH] | [--stream]]"));
    EXPECT_TRUE(bugreport_.commands.empty());
}

using BugreportDeviceTest = MaintenanceTest;

// End to end: the simulated device answers both probes and holds a 200000-byte file at the
// reported path, and the pulled copy must match it byte for byte.
TEST_F(BugreportDeviceTest, PullsTheZippedReportFromTheDevice) {
    devsim::DeviceOptions options;
    options.shell_commands = {
            {"bugreportz -v", "", "1.1\n", 0},
            {"bugreportz -p",
             "BEGIN:/data/user_de/0/com.android.shell/files/bugreports/br.zip\n"
             "PROGRESS:50/100\nOK:/data/user_de/0/com.android.shell/files/bugreports/br.zip\n",
             "", 0},
    };
    devsim::DeviceSimulator& device = Start(options);
    std::string zip = random_content(200000, 4);
    ASSERT_EQ(device.files().WriteFile("/data/user_de/0/com.android.shell/files/bugreports/br.zip",
                                       0644, 1600000000, zip),
              0);

    StreamsCommandResult result = RunWithStreams({"bugreport", environment_.local_dir()});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0) << result.err << result.output;
    EXPECT_EQ(result.out, "Bug report copied to " + environment_.local_dir() + "/br.zip\n");
    EXPECT_EQ(read_local_file(environment_.local_dir() + "/br.zip"), zip);
    // The shell log must show exactly the version probe and the progress run, in that order.
    EXPECT_EQ(device.log().Texts(devsim::log_kind::kShell),
              (std::vector<std::string>{"bugreportz -v", "bugreportz -p"}));
}

}  // namespace
