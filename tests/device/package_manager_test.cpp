// The simulated device's package manager on its own: requests fed through a
// scripted standard input, replies read from its standard output.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_files.h"
#include "devsim/package_manager.h"
#include "devsim/shell_script.h"

namespace devsim {
namespace {

// Feeds standard input from a fixed list of pieces and gathers all output; the lambdas capture
// this, so the object must stay in place while io is in use.
struct ScriptedIo {
    std::vector<std::string> input;  // pieces the host sends, in order
    size_t next = 0;
    std::string output;
    ShellIo io;

    explicit ScriptedIo(std::vector<std::string> pieces) : input(std::move(pieces)) {
        // Hands out one piece per call, in order, and returns false once all are used, which the
        // reader takes as end of input.
        io.read_stdin = [this](std::string* data) {
            if (next == input.size()) return false;
            *data = input[next++];
            return true;
        };
        io.write_stdout = [this](std::string_view data) {
            output += data;
            return true;
        };
        // Both streams share one lambda, so output interleaves them in the order they were
        // written.
        io.write_stderr = io.write_stdout;
    }
};

// Runs one command and returns its exit status, with the combined output in reply; files is needed
// only when the command reads paths on the device.
int Request(PackageManager& pm, const std::vector<std::string>& words,
        std::vector<std::string> input, std::string* reply, DeviceFileSystem* files = nullptr) {
    ScriptedIo io(std::move(input));
    // "shell" is what Requests later reports as via.
    int status = pm.Run("shell", words, io.io, files);
    *reply = io.output;
    return status;
}

TEST(PackageManagerTest, StreamedInstallReadsTheDeclaredBytes) {
    PackageManager pm;
    std::string reply;
    // 5 bytes are declared and 7 supplied: "ab" and "cde" fill the file, and "XY" is left over.
    EXPECT_EQ(Request(pm, {"install", "-r", "-S", "5"}, {"ab", "cdeXY"}, &reply), 0);
    EXPECT_EQ(reply, "Success\n");
    std::vector<ReceivedPackageFile> files = pm.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 5u);
    // The leftover "XY" counts as 2 trailing bytes.
    EXPECT_EQ(files[0].trailing_bytes, 2u);
    // SHA-256 of "abcde".
    EXPECT_EQ(files[0].sha256, "36bbe50ed96841d10443bcb670d6554f0a34b761be67ec9c4a8ad2c0c44ca42c");

    // 10 bytes are declared, but the input ends after the 5 of "short", so the install fails.
    EXPECT_EQ(Request(pm, {"install", "-S", "10"}, {"short"}, &reply), 1);
    EXPECT_EQ(reply, "Failure [short stream]\n");
}

TEST(PackageManagerTest, InstallsAFileOnTheDevice) {
    PackageManager pm;
    DeviceFileSystem files;
    ASSERT_EQ(files.WriteFile("/data/local/tmp/a.apk", 0644, 0, "abcde"), 0);
    std::string reply;
    EXPECT_EQ(Request(pm, {"install", "/data/local/tmp/a.apk"}, {}, &reply, &files), 0);
    EXPECT_EQ(reply, "Success\n");
    EXPECT_EQ(pm.Files().at(0).name, "/data/local/tmp/a.apk");
    EXPECT_EQ(Request(pm, {"install", "/data/local/tmp/b.apk"}, {}, &reply, &files), 1);
}

TEST(PackageManagerTest, SessionsCreateWriteLinkAndCommit) {
    PackageManager pm;
    std::string reply;
    // Ids are handed out in creation order from 1001, so this parent is 1001 and the next session
    // is 1002.
    EXPECT_EQ(Request(pm, {"install-create", "--multi-package"}, {}, &reply), 0);
    EXPECT_EQ(reply, "Success: created install session [1001]\n");
    EXPECT_EQ(Request(pm, {"install-create", "-S", "3", "-r"}, {}, &reply), 0);
    EXPECT_EQ(reply, "Success: created install session [1002]\n");
    EXPECT_EQ(Request(pm, {"install-write", "-S", "3", "1002", "0_a.apk", "-"}, {"xyz"}, &reply),
              0);
    EXPECT_EQ(reply, "Success: streamed 3 bytes\n");
    EXPECT_EQ(Request(pm, {"install-add-session", "1001", "1002"}, {}, &reply), 0);
    // Only the parent 1001 is committed; the checks below show that the linked child 1002 reaches
    // kCommitted too.
    EXPECT_EQ(Request(pm, {"install-commit", "1001"}, {}, &reply), 0);
    EXPECT_EQ(reply, "Success\n");

    std::optional<PackageSession> child = pm.Session(1002);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->total_size, 3u);
    // The -S 3 became total_size, which leaves only -r among the options.
    EXPECT_EQ(child->options, std::vector<std::string>{"-r"});
    EXPECT_EQ(child->entries, std::vector<std::string>{"0_a.apk"});
    EXPECT_EQ(child->parent, 1001);
    EXPECT_EQ(child->state, PackageSessionState::kCommitted);

    // A finished session takes nothing more.
    EXPECT_EQ(Request(pm, {"install-abandon", "1001"}, {}, &reply), 1);
    // Writes to the committed child and to 77, an id never created, both fail.
    EXPECT_EQ(Request(pm, {"install-write", "-S", "1", "1002", "b", "-"}, {"q"}, &reply), 1);
    EXPECT_EQ(Request(pm, {"install-write", "-S", "1", "77", "b", "-"}, {"q"}, &reply), 1);
}

TEST(PackageManagerTest, AnswersFailureOnRequest) {
    PackageManager pm;
    // Until cleared, install-create answers with this text and status 1.
    pm.SetFailure("install-create", "Failure [INSTALL_FAILED_NO_SPACE]\n");
    std::string reply;
    EXPECT_EQ(Request(pm, {"install-create"}, {}, &reply), 1);
    EXPECT_EQ(reply, "Failure [INSTALL_FAILED_NO_SPACE]\n");
    pm.ClearFailures();
    EXPECT_EQ(Request(pm, {"install-create"}, {}, &reply), 0);

    // Both calls are logged, and the refused one keeps the reply it gave.
    std::vector<PackageRequest> requests = pm.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].reply, "Failure [INSTALL_FAILED_NO_SPACE]\n");
    EXPECT_EQ(requests[0].via, "shell");
}

TEST(PackageManagerTest, AnswersTheIncrementalDefaultSetting) {
    PackageManager pm;
    ScriptedIo io({});
    pm.RunSettings({"get", "enable_adb_incremental_install_default"}, io.io);
    EXPECT_EQ(io.output, "null\n");
    pm.SetIncrementalDefault("1");
    // A fresh io means only the second answer is seen; the stored "1" comes back without a
    // newline.
    ScriptedIo second({});
    pm.RunSettings({"get", "enable_adb_incremental_install_default"}, second.io);
    EXPECT_EQ(second.output, "1");
}

TEST(PackageManagerTest, ShellRoutesPmCmdAndRm) {
    PackageManager pm;
    DeviceFileSystem files;
    ASSERT_EQ(files.WriteFile("/data/local/tmp/a.apk", 0644, 0, "abc"), 0);
    ShellEnvironment environment;
    environment.files = &files;
    environment.packages = &pm;
    // One io serves all the scripts: install and uninstall each add "Success", and rm adds
    // nothing.
    ScriptedIo io({});
    EXPECT_EQ(RunShellScript("pm 'install' '/data/local/tmp/a.apk'", environment, io.io), 0);
    EXPECT_EQ(RunShellScript("cmd package 'uninstall' 'com.x'", environment, io.io), 0);
    EXPECT_EQ(RunShellScript("rm '/data/local/tmp/a.apk' </dev/null", environment, io.io), 0);
    EXPECT_EQ(io.output, "Success\nSuccess\n");
    FileInfo info;
    EXPECT_NE(files.Stat("/data/local/tmp/a.apk", false, &info), 0);
    // The file is already gone, so a second rm fails.
    EXPECT_EQ(RunShellScript("rm /data/local/tmp/a.apk", environment, io.io), 1);
    // The logged words drop the cmd package prefix and the shell quotes.
    EXPECT_EQ(pm.Requests().at(1).words, (std::vector<std::string>{"uninstall", "com.x"}));
}

}  // namespace
}  // namespace devsim
