// The maintenance commands, a bug report and the emulator console as a
// person runs them: vistle-adb processes that use this process's server,
// against the simulated device.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "console_peer.h"
#include "maintenance_test_support.h"

// posix_spawn is given this process's environment, so the child sees the same HOME and the console
// token file written there.
extern char** environ;

namespace {

// The code stays -1 when the pipe or the spawn fails, or when the child does not exit normally.
struct DriverResult {
    int code = -1;
    std::string text;  // standard output and error, interleaved
};

// One vistle-adb process; its output is read until it ends (the test's
// time-out bounds a driver that hangs).
DriverResult vistle_adb(const std::vector<std::string>& words) {
    DriverResult result;
    int pipe_fds[2];
    // O_CLOEXEC keeps the pipe's read end out of the child. The dup2 copies on descriptors 1 and 2
    // are still inherited.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    std::vector<std::string> args = {VISTLE_ADB_PATH};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // The pointers point into `args`, which must outlive the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // Standard output and standard error share one pipe, so `text` holds them in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    // Standard input comes from /dev/null, so the driver never waits on the test's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or ReadFdToString would never see end of file while the
    // child runs.
    close(pipe_fds[1]);
    if (spawned == 0) {
        android::base::ReadFdToString(pipe_fds[0], &result.text);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal yields -1, not a status.
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipe_fds[0]);
    return result;
}

using MaintenanceTranscriptTest = MaintenanceTest;

TEST_F(MaintenanceTranscriptTest, ASessionThroughVistleAdb) {
    // 65537 bytes: block 0 holds 65536 bytes and block 1 holds the last one.
    std::string package = random_content(65537, 11);
    devsim::DeviceOptions options;
    options.maintenance.sideload_requests = {"00000000", "00000001", "DONEDONE"};
    options.maintenance.package = package;
    options.maintenance.backup_data = "backup bytes";
    options.shell_commands = {
            {"bugreportz -v", "", "1.1\n", 0},
            {"bugreportz -p", "BEGIN:/bugreports/br.zip\nPROGRESS:1/2\nOK:/bugreports/br.zip\n",
             "", 0},
    };
    devsim::DeviceSimulator& device = Start(options);
    std::string zip = random_content(5000, 12);
    ASSERT_EQ(device.files().WriteFile("/bugreports/br.zip", 0644, 1600000000, zip), 0);
    const std::string dir = environment_.local_dir();
    std::string ota = dir + "/ota.zip";
    write_local_file(ota, package, 1600000000);

    DriverResult sideload = vistle_adb({"-s", serial_, "sideload", ota});
    EXPECT_EQ(sideload.code, 0) << sideload.text;
    // The total of 1.00x is 65537 bytes served over 65537 bytes of package. The final padding is
    // as wide as the path plus ten spaces.
    EXPECT_EQ(sideload.text, "\rserving: '" + ota + "'  (~46%)    \rserving: '" + ota +
                                     "'  (~47%)    \rTotal xfer: 1.00x" +
                                     std::string(ota.size() + 10, ' ') + "\n");
    // Waits for the device's own log, since its threads may log after the driver has exited.
    EXPECT_EQ(Maintenance({"block 0 ok", "block 1 ok", "sent DONEDONE"}).size(), 3u);

    DriverResult tcpip = vistle_adb({"-s", serial_, "tcpip", "5555"});
    EXPECT_EQ(tcpip.code, 0);
    EXPECT_EQ(tcpip.text, "restarting in TCP mode port: 5555\n");

    DriverResult backup = vistle_adb({"-s", serial_, "backup", "-f", dir + "/b.ab", "-all"});
    // The device's backup_data has to land in the file named by -f.
    EXPECT_EQ(backup.code, 0) << backup.text;
    EXPECT_EQ(read_local_file(dir + "/b.ab"), "backup bytes");

    // bugreportz -v answers 1.1 and -p reports BEGIN, PROGRESS and OK with the zip's device path;
    // the driver then pulls that file into `dir`.
    DriverResult bugreport = vistle_adb({"-s", serial_, "bugreport", dir});
    EXPECT_EQ(bugreport.code, 0) << bugreport.text;
    // find, not equality, because progress text comes before the closing line.
    EXPECT_NE(bugreport.text.find("Bug report copied to " + dir + "/br.zip\n"), std::string::npos)
            << bugreport.text;
    EXPECT_EQ(read_local_file(dir + "/br.zip"), zip);

    ConsolePeer console("Android Console\r\nOK\r\nOK\r\nOK: killing emulator, bye bye\r\n");
    ASSERT_TRUE(android::base::WriteStringToFile(
            "secret", std::string(getenv("HOME")) + "/.emulator_console_auth_token"));
    // This console was never registered with "connect"; the number in the serial alone leads the
    // command to it.
    DriverResult emu = vistle_adb({"-s", "emulator-" + std::to_string(console.port()), "emu",
                                   "kill"});
    EXPECT_EQ(emu.code, 0);
    EXPECT_EQ(emu.text, "OK: killing emulator, bye bye\r\n");
    // The token from the file goes first as "auth secret", then the command, then "quit".
    EXPECT_EQ(console.Received(), std::vector<std::string>{"auth secret\nkill\nquit\n"});

    DriverResult refused = vistle_adb({"-s", serial_, "tcpip", "abc"});
    EXPECT_EQ(refused.code, 1);
    // This message has no trailing newline, and the exit code is 1.
    EXPECT_EQ(refused.text, "tcpip: invalid port: abc");
}

}  // namespace
