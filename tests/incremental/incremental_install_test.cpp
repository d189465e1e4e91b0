// "install --incremental" through the in-process command line against the
// simulated device, whose installer checks every block it receives. The
// block server runs as a second process of this test program.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>

#include "apk_fixture.h"
#include "client/inc_server_command.h"
#include "install_test_support.h"
#include "program_runner.h"

using namespace std::chrono_literals;

// This program started again as "inc-server" serves blocks instead of
// running tests.
extern "C" void vistle_test_early_main(int argc, char** argv) {
    // Called before any test runs, with the program's own arguments unchanged, so that a copy of
    // this program started as the block server takes that path instead of running tests.
    run_inc_server_if_asked(argc, argv);
}

namespace {

// The processes this one started and that are not yet reaped.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    // Every thread of this process has its own children list, so each entry under /proc/self/task
    // is read and a child started from any test thread is found. If the directory cannot be
    // opened, the loop ends at once and the result is empty.
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    while (dirent* task = tasks ? readdir(tasks.get()) : nullptr) {
        // Skips "." and "..", which are not thread ids.
        if (task->d_name[0] == '.') continue;
        std::string list;
        // If the read fails, the list stays empty and this thread adds no pids.
        android::base::ReadFileToString(std::string("/proc/self/task/") + task->d_name +
                                                "/children",
                                        &list);
        // The file holds space-separated pids. An empty file still splits into one empty word,
        // which the check below drops before stoi sees it.
        for (const std::string& word : android::base::Split(android::base::Trim(list), " ")) {
            if (!word.empty()) children.push_back(static_cast<pid_t>(std::stoi(word)));
        }
    }
    return children;
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    // If the path cannot be resolved, it is returned unchanged. The /proc fd link targets it is
    // compared with are resolved absolute paths, so a path through a symlinked folder would not
    // match without this.
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Each test fills options_ first and then calls StartDevice, which hands the options to the
// environment. Later changes to options_ are not seen by a device that is already running.
class IncrementalInstallTest : public InstallTest {
  protected:
    // A package and its signature file in the test's folder, known to the
    // device under its file name.
    std::string AddPackage(const std::string& name, const std::string& data) {
        const std::string path = environment_.local_dir() + "/" + name;
        // The fixed seed 1 and text let a test rebuild the same signature bytes later and compare
        // them with what the device received.
        const std::string signature =
                signature_file(data.size(), random_bytes(32, 1), "signed by the test");
        write_file(path, data);
        write_file(path + ".idsig", signature);
        // Registers the data and signature under the bare file name. The simulated installer
        // checks each block it receives against these.
        options_.packages.incremental.packages[name] = {data, signature};
        return path;
    }

    devsim::DeviceSimulator& StartDevice() {
        // Both features are advertised so that the client sends its package commands through
        // abb_exec, as the expected service strings below assume.
        options_.features = install_features({"cmd", "abb_exec"});
        return environment_.StartDevice(options_);
    }

    // The device's report once its installer is done with the install.
    devsim::IncrementalInstallReport Report(devsim::DeviceSimulator& device, size_t count = 1) {
        // Only a failed expectation is recorded on timeout. The code goes on, so a missing report
        // shows up as a failure on its fields.
        EXPECT_TRUE(wait_until([&] { return device.packages().IncrementalInstalls().size() >= count; }));
        std::vector<devsim::IncrementalInstallReport> reports =
                device.packages().IncrementalInstalls();
        // count is 1-based: count 3 picks reports[2], the third install. If fewer reports than
        // count arrived, a default report is returned instead of reading past the end.
        return reports.size() >= count ? reports[count - 1] : devsim::IncrementalInstallReport();
    }

    devsim::DeviceOptions options_;
};

TEST_F(IncrementalInstallTest, DeviceReceivesAndChecksEveryBlock) {
    const std::string data = synthetic_apk(1 << 20, 31);
    const std::string apk = AddPackage("app.apk", data);
    devsim::DeviceSimulator& device = StartDevice();

    StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", apk});
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
    // Only a prefix is compared, because the line ends with a duration that changes from run to
    // run.
    EXPECT_TRUE(android::base::StartsWith(
            run.out, "Performing Incremental Install\nServing...\nSuccess\nInstall command complete in "))
            << run.out;
    // The block server may already have said that everything was sent.
    EXPECT_EQ(android::base::StringReplace(
                      run.err, "All files should be loaded. Notifying the device.\n", "", false),
              "");

    devsim::IncrementalInstallReport report = Report(device);
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.reply, "Success\n");
    // Rebuilt from the same seed and text as in AddPackage, so it must equal the signature inside
    // the description the client sent.
    const std::string signature = signature_bytes(random_bytes(32, 1), "signed by the test");
    // The description is name:size:0:base64 signature:1, and it is the only word after the
    // command.
    EXPECT_EQ(report.words, (std::vector<std::string>{
                                    "install-incremental",
                                    "app.apk:" + std::to_string(data.size()) + ":0:" +
                                            base64_text(signature) + ":1"}));
    ASSERT_EQ(report.files.size(), 1u);
    const devsim::IncrementalFileReport& file = report.files[0];
    EXPECT_EQ(file.received_blocks, file.data_blocks);
    // Rounds up to whole 4096-byte blocks; 5000 bytes, for example, make 2.
    EXPECT_EQ(file.data_blocks, static_cast<int>((data.size() + 4095) / 4096));
    // Some blocks but not all were sent compressed, so both record kinds are covered.
    EXPECT_GT(file.compressed_blocks, 0);
    EXPECT_LT(file.compressed_blocks, file.data_blocks);
    const int tree_blocks = static_cast<int>(fixture_tree_blocks(data.size()));
    // Each leaf block of the tree covers 128 data blocks, rounded up; 256 data blocks, for
    // example, need 2 leaves.
    const int leaf_blocks = (file.data_blocks + 127) / 128;
    EXPECT_EQ(file.received_tree_blocks, tree_blocks);
    EXPECT_EQ(tree_blocks, leaf_blocks + 1);  // the leaves and one block above them
    EXPECT_EQ(report.end_of_data_records, 1);
    EXPECT_TRUE(report.destroy_sent);
    // The device's first request was for the middle block: it came alone
    // with its leaf and the upper level, in that order.
    const int middle = file.data_blocks / 2;
    EXPECT_EQ(report.first_chunk,
              (std::vector<std::string>{"tree 0:" + std::to_string(1 + middle / 128), "tree 0:0",
                                        "data 0:" + std::to_string(middle)}));

    // The block server ended with the device's destroy, and was reaped.
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }));
}

TEST_F(IncrementalInstallTest, DescriptionOfASmallApk) {
    const std::string apk = environment_.local_dir() + "/app.apk";
    const std::string data = random_bytes(5000, 2);
    // The hashing part is "HASH", the signing part is empty, and the tree is 4096 bytes.
    const std::string signature = signature_file(5000, "HASH", "", 4096);
    write_file(apk, data);
    write_file(apk + ".idsig", signature);
    options_.packages.incremental.packages["app.apk"] = {data, signature};
    devsim::DeviceSimulator& device = StartDevice();

    // Services the device saw before this mark, such as those from starting it, are left out of
    // services_since.
    size_t mark = services_mark(device);
    StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", "-r", apk});
    EXPECT_EQ(run.code, 0) << run.err;

    const std::string description = "app.apk:5000:0:" + base64_text(signature_bytes("HASH", "")) + ":1";
    // Pins the encoded signature at 16 characters, so any change in how the description embeds the
    // signature shows up here.
    EXPECT_EQ(description.size(), std::string("app.apk:5000:0::1").size() + 16);
    // Exactly one service follows the mark, with -r passed ahead of the description; no other
    // service call reaches the device between.
    EXPECT_EQ(services_since(device, mark),
              std::vector<std::string>{abb_exec({"package", "install-incremental", "-r", description})});
    EXPECT_EQ(Report(device).error, "");
}

TEST_F(IncrementalInstallTest, BlockServerHoldsOnlyItsTwoDescriptors) {
    const std::string apk = AddPackage("app.apk", synthetic_apk(256 * 1024, 32));
    std::mutex mutex;
    std::vector<std::string> links;  // "fd -> target" of the block server
    // Runs while the block server is serving, so its open descriptors can be listed then. An
    // ASSERT that fails in here returns only from this lambda, not from the test.
    options_.packages.incremental.on_serving = [&] {
        std::vector<pid_t> children = child_processes();
        // At this point the block server must be this process's only child, so that its pid can be
        // taken as children[0].
        ASSERT_EQ(children.size(), 1u);
        const std::string fd_dir = "/proc/" + std::to_string(children[0]) + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fd_dir.c_str()), closedir);
        ASSERT_TRUE(dir);
        // links is filled from the callback, which may run on another thread, and read later by
        // the test body, so both sides take the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        while (dirent* entry = readdir(dir.get())) {
            if (entry->d_name[0] == '.') continue;
            std::string target;
            android::base::Readlink(fd_dir + "/" + entry->d_name, &target);
            links.push_back(std::string(entry->d_name) + " -> " + target);
        }
    };
    devsim::DeviceSimulator& device = StartDevice();

    StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", apk});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Report(device).error, "");

    std::lock_guard<std::mutex> lock(mutex);
    int sockets = 0;
    std::set<std::string> files;
    for (const std::string& link : links) {
        // Each entry was built as "fd -> target", so it is split at the first arrow into the fd
        // number and the link target.
        const size_t arrow = link.find(" -> ");
        ASSERT_NE(arrow, std::string::npos);
        const std::vector<std::string> parts = {link.substr(0, arrow), link.substr(arrow + 4)};
        // Socket links are counted rather than compared, because their inode numbers change from
        // run to run. Each must be above 2, so no socket sits on a standard descriptor.
        if (android::base::StartsWith(parts[1], "socket:")) {
            ++sockets;
            EXPECT_GT(std::stoi(parts[0]), 2) << link;
        } else if (parts[0] != "2") {
            files.insert(parts[1]);
        }
    }
    // The device connection and the output to the client; standard input
    // and output closed; the package and its signature file opened by the
    // server itself. Nothing else of this process (its adb server's sockets
    // among them) reached the server.
    EXPECT_EQ(sockets, 2) << android::base::Join(links, "\n");
    // Both sides are resolved paths, since /proc reports resolved targets.
    EXPECT_EQ(files, (std::set<std::string>{real_path(apk), real_path(apk + ".idsig")}))
            << android::base::Join(links, "\n");
    for (const std::string& link : links) {
        EXPECT_FALSE(android::base::StartsWith(link, "0 -> ")) << link;
        EXPECT_FALSE(android::base::StartsWith(link, "1 -> ")) << link;
    }
}

TEST_F(IncrementalInstallTest, ManyInstallsLeaveNoZombies) {
    const std::string apk = AddPackage("app.apk", synthetic_apk(128 * 1024, 33));
    devsim::DeviceSimulator& device = StartDevice();
    constexpr size_t kInstalls = 5;
    for (size_t i = 1; i <= kInstalls; ++i) {
        StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", apk});
        EXPECT_EQ(run.code, 0) << run.err;
        // Waiting for the i-th report makes each install finish on the device before the next one
        // starts.
        EXPECT_EQ(Report(device, i).error, "");
    }
    // Checked only after all installs, so any server left unreaped by one of them is caught here.
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }))
            << child_processes().size() << " block servers not reaped";
}

TEST_F(IncrementalInstallTest, FailureVerdictStopsTheBlockServer) {
    const std::string apk = AddPackage("app.apk", synthetic_apk(128 * 1024, 34));
    // The device reports a failure and then leaves the stream open: only
    // the client's SIGTERM ends the block server.
    options_.packages.incremental.verdict = "Failure [INSTALL_FAILED_TEST: no space]\n";
    options_.packages.incremental.send_destroy = false;
    devsim::DeviceSimulator& device = StartDevice();

    StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", apk});
    // The failure verdict must turn into a nonzero exit, even though the block server was still
    // serving.
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.out.find("Failure [INSTALL_FAILED_TEST: no space]\n"), std::string::npos)
            << run.out;
    EXPECT_NE(run.err.find("adb: install command failed"), std::string::npos) << run.err;
    // Confirms that the device really kept the stream open, so the reaping checked below came from
    // the client alone.
    EXPECT_FALSE(Report(device).destroy_sent);
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }));
}

TEST_F(IncrementalInstallTest, DeviceClosingWithoutAVerdictFailsTheInstall) {
    const std::string apk = AddPackage("app.apk", synthetic_apk(64 * 1024, 35));
    // The package manager answers nothing and ends the stream.
    options_.packages.failures["install-incremental"] = "";
    devsim::DeviceSimulator& device = StartDevice();

    StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", apk});
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find("adb: install command failed"), std::string::npos) << run.err;
    // The install never reached the simulated installer, so it reported nothing.
    EXPECT_EQ(device.packages().IncrementalInstalls().size(), 0u);
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }));
}

// An APK of one block: its signature file holds no hash tree, and the
// block goes out without hash blocks, asked for or pushed ahead.
struct OneBlockCase {
    const char* name;
    // When set, the device asks for no block and relies on what the server pushes.
    bool prefetch_only;
    // The record names of the first chunk the device received, in order.
    std::vector<std::string> first_chunk;
};

// Lets gtest print a parameter by its case name.
std::ostream& operator<<(std::ostream& stream, const OneBlockCase& c) { return stream << c.name; }

class OneBlockApkTest : public IncrementalInstallTest,
                        public testing::WithParamInterface<OneBlockCase> {};

TEST_P(OneBlockApkTest, IsServedWithoutHashBlocks) {
    // 100 bytes fit in one 4096-byte block, and a tree_block_count of 0 follows for that size.
    const std::string data = tiny_apk(100);
    const std::string apk = AddPackage("tiny.apk", data);
    options_.packages.incremental.prefetch_only = GetParam().prefetch_only;
    devsim::DeviceSimulator& device = StartDevice();

    StreamsCommandResult run = run_adb_with_streams({"install", "--incremental", apk});
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(android::base::StartsWith(
            run.out, "Performing Incremental Install\nServing...\nSuccess\n"))
            << run.out;

    devsim::IncrementalInstallReport report = Report(device);
    EXPECT_EQ(report.error, "");
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].data_blocks, 1);
    EXPECT_EQ(report.files[0].received_blocks, 1);
    EXPECT_EQ(report.files[0].tree_blocks, 0);
    EXPECT_EQ(report.files[0].received_tree_blocks, 0);
    EXPECT_EQ(report.first_chunk, GetParam().first_chunk);
    EXPECT_EQ(report.end_of_data_records, 1);
    EXPECT_TRUE(report.destroy_sent);
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
        Requests, OneBlockApkTest,
        testing::Values(OneBlockCase{"MissingBlock", false, {"data 0:0"}},
                        // The end-of-data record (file -1) follows in the same chunk.
                        OneBlockCase{"PrefetchOnly", true, {"data 0:0", "data -1:0"}}),
        [](const testing::TestParamInfo<OneBlockCase>& info) {
            // The case name becomes the test name's suffix, so it must contain only characters
            // gtest allows in test names.
            return std::string(info.param.name);
        });

// The device's own default for incremental installs, as its settings
// command prints it: a line of text.
struct DefaultSettingCase {
    const char* name;
    const char* reply;
    // false expects a streamed install; true expects an incremental one.
    bool incremental;  // whether an incremental install is tried
};

std::ostream& operator<<(std::ostream& stream, const DefaultSettingCase& c) {
    return stream << c.name;
}

class DeviceDefaultSettingTest : public IncrementalInstallTest,
                                 public testing::WithParamInterface<DefaultSettingCase> {};

TEST_P(DeviceDefaultSettingTest, DecidesWhetherIncrementalIsTried) {
    // Removed so that only the device's reply decides, not a setting left in this process's
    // environment.
    unsetenv("ADB_INSTALL_DEFAULT_INCREMENTAL");
    const std::string data = synthetic_apk(64 * 1024, 36);
    const std::string apk = AddPackage("app.apk", data);
    // The device answers the settings query with this exact text.
    options_.packages.incremental_default = GetParam().reply;
    devsim::DeviceSimulator& device = StartDevice();

    size_t mark = services_mark(device);
    // No --incremental flag, so the client must first ask the device for its default.
    StreamsCommandResult run = run_adb_with_streams({"install", apk});
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.code, 0) << run.err;

    const std::string query =
            abb_exec({"settings", "get", "enable_adb_incremental_install_default"});
    std::vector<std::string> services = services_since(device, mark);
    // Exactly two services after the mark: the settings query and then one install command.
    ASSERT_EQ(services.size(), 2u) << android::base::Join(services, "\n");
    EXPECT_EQ(services[0], query);
    if (GetParam().incremental) {
        EXPECT_TRUE(android::base::StartsWith(
                services[1], abb_exec({"package", "install-incremental", "app.apk:"})))
                << services[1];
        EXPECT_TRUE(android::base::StartsWith(run.out, "Performing Incremental Install\n"))
                << run.out;
        EXPECT_EQ(Report(device).error, "");
        EXPECT_TRUE(wait_until([] { return child_processes().empty(); }));
    } else {
        // The non-incremental path streams the file, giving its size with -S.
        EXPECT_EQ(services[1], abb_exec({"package", "install", "-S", std::to_string(data.size())}));
        EXPECT_EQ(run.out, "Performing Streamed Install\nSuccess\n");
        EXPECT_TRUE(device.packages().IncrementalInstalls().empty());
    }
}

// A 0 is taken as off even with surrounding blanks or without a newline, and so is false. Both 1
// and the unset value null lead to an incremental attempt.
INSTANTIATE_TEST_SUITE_P(
        Replies, DeviceDefaultSettingTest,
        testing::Values(DefaultSettingCase{"ZeroLine", "0\n", false},
                        DefaultSettingCase{"FalseLine", "false\n", false},
                        DefaultSettingCase{"ZeroAmidBlanks", " \t0 \r\n", false},
                        DefaultSettingCase{"BareZero", "0", false},
                        DefaultSettingCase{"OneLine", "1\n", true},
                        DefaultSettingCase{"NeverSet", "null\n", true}),
        [](const testing::TestParamInfo<DefaultSettingCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(IncrementalInstallTest, ACommandLineRefusesToServe) {
    const std::string path = environment_.local_dir() + "/a.bin";
    write_file(path, "abc");
    int pair[2];
    // A real socket pair, so the descriptor number passed on the command line names an open
    // socket.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    android::base::unique_fd connection(pair[0]), device(pair[1]);
    // Were it to serve, its handshake would fail at once rather than wait.
    shutdown(device.get(), SHUT_RD);

    // The same descriptor is passed in both descriptor positions, followed by the file to serve.
    CommandResult run = run_adb({"inc-server", std::to_string(connection.get()),
                                 std::to_string(connection.get()), path});
    ASSERT_TRUE(run.returned);
    // Refused with exit code 1 and only the one message line.
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.output,
              "adb: inc-server only runs as the first argument of a process started for it\n");
    // Nothing of this process was taken over: standard input and output
    // are open and the given descriptor kept its flags.
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    // Flags of 0 mean the descriptor is still open and close-on-exec was not set on it.
    EXPECT_EQ(fcntl(connection.get(), F_GETFD), 0);
}

}  // namespace
