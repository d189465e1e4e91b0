// "vistle-adb install --incremental app.apk" as a person would run it: a
// foreground server in one vistle-adb process, the install in another, and
// the block server in a third (the install's own program started again).
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "apk_fixture.h"
#include "block_wire.h"
#include "cli/cli_test_support.h"
#include "devsim/device_simulator.h"
#include "program_runner.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

// status stays -1 and out stays empty when the pipe or the spawn fails.
struct DriverRun {
    int status = -1;
    std::string out;
};

// Runs vistle-adb with the words; its standard output is collected until
// every holder of it closed it.
DriverRun vistle_adb(const std::vector<std::string>& words) {
    std::vector<std::string> args = {VISTLE_ADB_PATH};
    args.insert(args.end(), words.begin(), words.end());
    int out[2];
    DriverRun run;
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    unique_fd reader(out[0]);
    pid_t pid = spawn_program(args, {{out[1], STDOUT_FILENO}});
    // The parent's write end is closed at once; otherwise read_to_end would never see end of file.
    // Any other process that inherited the write end also holds the end of file off.
    close(out[1]);
    if (pid < 0) return run;
    // The output is read before waiting, so the child cannot block on a full pipe.
    run.out = read_to_end(reader.get());
    run.status = wait_for_exit(pid);
    return run;
}

// The connect succeeds only once something listens on the loopback port; unique_fd closes the
// probe socket.
bool server_answers(int port) {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// Processes whose command line names the file.
std::vector<pid_t> processes_serving(const std::string& path) {
    std::vector<pid_t> pids;
    // Only numeric /proc entries are processes. Each argument in cmdline ends with a NUL, so the
    // search matches an argument ending in inc-server. A process that vanished yields an empty
    // cmdline and no match.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (dirent* entry = proc ? readdir(proc.get()) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string cmdline;
        android::base::ReadFileToString(std::string("/proc/") + entry->d_name + "/cmdline", &cmdline);
        if (cmdline.find(std::string("inc-server") + '\0') != std::string::npos &&
            cmdline.find(path) != std::string::npos) {
            pids.push_back(std::stoi(entry->d_name));
        }
    }
    return pids;
}

TEST(VistleAdbIncrementalInstall, InstallsAnApkOfSeveralMebibytes) {
    CliEnvironment environment;
    TemporaryDir dir;
    const std::string apk = std::string(dir.path) + "/app.apk";
    // 6 << 20 is 6291456 bytes, which is 1536 blocks of 4096.
    const std::string data = synthetic_apk(6 << 20, 41);
    const std::string signature = signature_file(data.size(), random_bytes(32, 42), "certificate");
    write_file(apk, data);
    write_file(apk + ".idsig", signature);

    devsim::DeviceOptions options;
    options.features = {"shell_v2", "cmd", "abb_exec"};
    // The simulated device holds the expected bytes and signature, so it can check each block it
    // receives.
    options.packages.incremental.packages["app.apk"] = {data, signature};
    options.packages.incremental.chatter = "Installing app.apk\n";
    devsim::DeviceSimulator device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const std::string address = "127.0.0.1:" + std::to_string(device.port());

    // The server runs in the foreground and stays until kill-server; the test waits for its port
    // before connecting.
    pid_t server = spawn_program({VISTLE_ADB_PATH, "server", "nodaemon"}, {});
    ASSERT_GT(server, 0);
    ASSERT_TRUE(wait_until([&] { return server_answers(environment.server_port()); }));
    EXPECT_EQ(vistle_adb({"connect", address}).out, "connected to " + address + "\n");

    DriverRun install = vistle_adb({"install", "--incremental", apk});
    EXPECT_EQ(install.status, 0);
    EXPECT_TRUE(android::base::StartsWith(
            install.out,
            "Performing Incremental Install\nServing...\nInstalling app.apk\nSuccess\n"
            "Install command complete in "))
            << install.out;

    // The block server outlives the install command until the device says
    // destroy; the device checked every block and hash block on the way.
    ASSERT_TRUE(wait_until([&] { return device.packages().IncrementalInstalls().size() == 1; }));
    devsim::IncrementalInstallReport report = device.packages().IncrementalInstalls()[0];
    EXPECT_EQ(report.error, "");
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].received_blocks, report.files[0].data_blocks);
    // Rounds up to whole blocks: (6291456 + 4095) / 4096 = 1536.
    EXPECT_EQ(report.files[0].data_blocks, static_cast<int>((data.size() + 4095) / 4096));
    EXPECT_EQ(report.files[0].received_tree_blocks, report.files[0].tree_blocks);
    EXPECT_EQ(report.files[0].tree_blocks, static_cast<int>(fixture_tree_blocks(data.size())));
    EXPECT_GT(report.files[0].compressed_blocks, 0);
    EXPECT_EQ(report.end_of_data_records, 1);
    EXPECT_TRUE(report.destroy_sent);
    // The block server process must end once the device has sent destroy.
    EXPECT_TRUE(wait_until([&] { return processes_serving(apk).empty(); }));

    EXPECT_EQ(vistle_adb({"kill-server"}).status, 0);
    // The foreground server must exit with 0 after kill-server.
    EXPECT_EQ(wait_for_exit(server), 0);
}

}  // namespace
