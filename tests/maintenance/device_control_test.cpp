// tcpip, the reboot family, remount, backup and restore, the log commands,
// abb and ppp against the simulated device.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/package_manager.h"
#include "maintenance_test_support.h"
#include "support/temp_dir.h"
#include "support/thread_ending.h"

namespace {

using DeviceControlTest = MaintenanceTest;

// A port must parse wholly as a number from 1 to 65535; a missing or extra argument gives the
// argument error instead. Each error is fatal, so nothing returns and no service is opened.
TEST_F(DeviceControlTest, TcpipTakesAPortFromOneTo65535) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start();
    struct Case {
        std::vector<std::string> words;
        const char* fatal;
    } cases[] = {
            {{"tcpip", "0"}, "tcpip: invalid port: 0"},
            {{"tcpip", "65536"}, "tcpip: invalid port: 65536"},
            {{"tcpip", "abc"}, "tcpip: invalid port: abc"},
            {{"tcpip", "55x"}, "tcpip: invalid port: 55x"},
            {{"tcpip"}, "tcpip requires an argument"},
            {{"tcpip", "1", "2"}, "tcpip requires an argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal);
        CommandResult result = Run(c.words);
        EXPECT_FALSE(result.returned);
        EXPECT_EQ(result.output, c.fatal);
    }
    EXPECT_TRUE(Services().empty());
}

TEST_F(DeviceControlTest, TcpipRestartsTheDaemonOnThePort) {
    Start();
    // The announced port is the one sent in the tcpip:<port> service, and 65535, the top of the
    // range, is accepted.
    CommandResult result = Run({"tcpip", "5555"});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "restarting in TCP mode port: 5555\n");
    CommandResult highest = Run({"tcpip", "65535"});
    EXPECT_EQ(highest.code, 0);
    EXPECT_EQ(Services(), (std::vector<std::string>{"tcpip:5555", "tcpip:65535"}));
}

// Each command opens one service named verb:argument, with an empty argument when none is given;
// reboot-bootloader and reboot-fastboot map to reboot with a target, and the extra word x is
// dropped.
TEST_F(DeviceControlTest, RebootFamilyServices) {
    Start();
    struct Case {
        std::vector<std::string> words;
        const char* service;
    } cases[] = {
            {{"reboot"}, "reboot:"},
            {{"reboot", "bootloader"}, "reboot:bootloader"},
            {{"reboot", "recovery"}, "reboot:recovery"},
            {{"reboot-bootloader"}, "reboot:bootloader"},
            {{"reboot-fastboot", "x"}, "reboot:fastboot"},
            {{"usb"}, "usb:"},
            {{"disable-verity"}, "disable-verity:"},
            {{"enable-verity", "now"}, "enable-verity:now"},
    };
    // Services() is compared in full after each command, so the expected list grows case by case.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        CommandResult result = Run(c.words);
        ASSERT_TRUE(result.returned);
        expected.push_back(c.service);
        EXPECT_EQ(Services(), expected);
    }
}

TEST_F(DeviceControlTest, RebootedDeviceGoesAwayAndComesBack) {
    devsim::DeviceOptions options;
    // The simulated device drops off on reboot and comes back after 100 ms; the fault log is
    // awaited for each event, up to 20 s each.
    options.maintenance.reboot_disappears = true;
    options.faults.reappear_after_ms = 100;
    devsim::DeviceSimulator& device = Start(options);

    CommandResult result = Run({"reboot"});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(device.log().WaitForEntry(devsim::log_kind::kFault, "disappeared",
                                          std::chrono::seconds(20)));
    EXPECT_TRUE(device.log().WaitForEntry(devsim::log_kind::kFault, "reappeared",
                                          std::chrono::seconds(20)));
}

TEST_F(DeviceControlTest, RemountThroughTheServiceOrTheShell) {
    Start();
    // Without the remount_shell feature, remount goes to the remount: service with any argument
    // appended.
    CommandResult plain = Run({"remount"});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.output, "remount succeeded\n");
    CommandResult with_arg = Run({"remount", "-R"});
    EXPECT_EQ(with_arg.code, 0);
    EXPECT_EQ(Services(), (std::vector<std::string>{"remount:", "remount:-R"}));

    devsim::DeviceOptions options;
    options.features = {"shell_v2", "cmd", "remount_shell"};
    options.shell_commands = {{"remount -R", "remounted by the shell\n", "", 3}};
    // This second start adds remount_shell, so the same words now run through the shell, and the
    // shell's exit code 3 and output come back.
    Start(options);
    CommandResult shell = Run({"remount", "-R"});
    ASSERT_TRUE(shell.returned);
    EXPECT_EQ(shell.code, 3);
    EXPECT_EQ(shell.output, "remounted by the shell\n");
    EXPECT_EQ(environment_.device().log().Texts(devsim::log_kind::kShell),
              std::vector<std::string>{"remount -R"});
}

TEST_F(DeviceControlTest, BackupWritesTheDeviceBytesToAPrivateFile) {
    devsim::DeviceOptions options;
    options.maintenance.backup_data = random_content(100000, 9);
    Start(options);
    // With umask 022 set, the expected 0640 can only come from the mode the backup asks for, not
    // from a default.
    umask(022);
    std::string file = environment_.local_dir() + "/out.ab";
    // The device bytes must replace this old content, not be appended to it.
    write_local_file(file, "old content that must go", 1600000000);

    // Only the first -f names the file; the later words, including a second -f and 'x y', are each
    // single-quoted into the service text.
    CommandResult result = Run({"backup", "-f", file, "pkg", "-f", "x y"});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output,
              "WARNING: adb backup is deprecated and may be removed in a future release\n"
              "Now unlock your device and confirm the backup operation...\n");
    EXPECT_EQ(Services(), std::vector<std::string>{"backup: 'pkg' '-f' 'x y'"});
    EXPECT_EQ(read_local_file(file), options.maintenance.backup_data);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DeviceControlTest, BackupDefaultsToBackupAbInTheCurrentFolder) {
    devsim::DeviceOptions options;
    options.maintenance.backup_data = "AB";
    Start(options);
    // The default backup.ab is written to the working directory, so the test moves there first.
    ASSERT_EQ(chdir(environment_.local_dir().c_str()), 0);

    CommandResult result = Run({"backup", "-all"});

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(Services(), std::vector<std::string>{"backup: '-all'"});
    EXPECT_EQ(read_local_file(environment_.local_dir() + "/backup.ab"), "AB");
}

TEST_F(DeviceControlTest, BackupUsageErrors) {
    // Both errors are fatal after the deprecation warning, and no service opens.
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start();
    CommandResult nothing = Run({"backup"});
    EXPECT_FALSE(nothing.returned);
    EXPECT_EQ(nothing.output,
              "WARNING: adb backup is deprecated and may be removed in a future release\n"
              "backup either needs a list of packages or -all/-shared");
    CommandResult no_name = Run({"backup", "pkg", "-f"});
    EXPECT_FALSE(no_name.returned);
    EXPECT_EQ(no_name.output,
              "WARNING: adb backup is deprecated and may be removed in a future release\n"
              "backup -f passed with no filename");
    EXPECT_TRUE(Services().empty());
}

TEST_F(DeviceControlTest, RestoreSendsTheFileThenTheEndMarker) {
    Start();
    std::string empty = environment_.local_dir() + "/empty.ab";
    // An empty file still sends 1024 zero bytes as the end marker; the simulated device reports
    // the byte count and the SHA-256 of what it received.
    write_local_file(empty, "", 1600000000);

    CommandResult result = Run({"restore", empty});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output,
              "WARNING: adb restore is deprecated and may be removed in a future release\n"
              "Now unlock your device and confirm the restore operation.\n"
              "restore finished\n");
    std::string marker = "restore received 1024 bytes sha256=" +
                         devsim::Sha256Hex(std::string(1024, '\0')) + " ending in the marker";
    EXPECT_EQ(Maintenance({"restore:", marker}), (std::vector<std::string>{"restore:", marker}));
}

TEST_F(DeviceControlTest, RestoreSendsTheWholeFile) {
    Start();
    std::string content = random_content(70000, 3);
    std::string file = environment_.local_dir() + "/data.ab";
    write_local_file(file, content, 1600000000);

    CommandResult result = Run({"restore", file});

    EXPECT_EQ(result.code, 0);
    // 70000 file bytes plus the 1024-byte marker give 71024.
    std::string received = "restore received 71024 bytes sha256=" +
                           devsim::Sha256Hex(content + std::string(1024, '\0')) +
                           " ending in the marker";
    EXPECT_EQ(Maintenance({"restore:", received}), (std::vector<std::string>{"restore:", received}));
}

TEST_F(DeviceControlTest, RestoreOfAMissingFile) {
    Start();
    std::string gone = environment_.local_dir() + "/gone.ab";
    // A missing file stops with -1 after the warning, before any service opens.
    CommandResult result = Run({"restore", gone});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.output,
              "WARNING: adb restore is deprecated and may be removed in a future release\n"
              "adb: unable to open file " + gone + ": No such file or directory\n");
    EXPECT_TRUE(Services().empty());
}

TEST_F(DeviceControlTest, LogCommandsRunLogcatWithTheLocalTags) {
    devsim::DeviceOptions options;
    options.shell_commands = {{"export *", "", "", 0}, {"exec logcat*", "a log line\n", "", 0}};
    Start(options);

    // The local ANDROID_LOG_TAGS is quoted into an export before exec logcat: unset it becomes
    // "''", longcat adds -v long, each argument is single-quoted, and lolcat runs logcat with
    // nothing after it.
    unsetenv("ANDROID_LOG_TAGS");
    CommandResult logcat = Run({"logcat", "-d"});
    setenv("ANDROID_LOG_TAGS", "*:S ActivityManager:I", 1);
    CommandResult longcat = Run({"longcat", "a b"});
    CommandResult lolcat = Run({"lolcat"});
    unsetenv("ANDROID_LOG_TAGS");

    EXPECT_EQ(logcat.code, 0);
    EXPECT_EQ(logcat.output, "a log line\n");
    EXPECT_EQ(longcat.output, "a log line\n");
    EXPECT_EQ(environment_.device().log().Texts(devsim::log_kind::kShell),
              (std::vector<std::string>{
                      "export ANDROID_LOG_TAGS=\"''\"; exec logcat '-d'",
                      "export ANDROID_LOG_TAGS=\"'*:S ActivityManager:I'\"; exec logcat -v long "
                      "'a b'",
                      "export ANDROID_LOG_TAGS=\"'*:S ActivityManager:I'\"; exec logcat",
              }));
}

TEST_F(DeviceControlTest, AbbCallsABinderServiceWithTheShellProtocol) {
    devsim::DeviceOptions options;
    options.features = {"shell_v2", "cmd", "abb"};
    Start(options);

    // abb joins the service name and its arguments with NUL bytes and keeps the space inside an
    // argument.
    CommandResult result = Run({"abb", "package", "uninstall", "com.example app"});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "Success\n");
    std::string service = std::string("abb:package") + '\0' + "uninstall" + '\0' +
                          "com.example app";
    EXPECT_EQ(Services(), std::vector<std::string>{service});

    // A scripted failure from the package manager turns into exit code 1 with its text as output.
    environment_.device().packages().SetFailure("uninstall", "Failure [DELETE_FAILED]\n");
    CommandResult failed = Run({"abb", "package", "uninstall", "x"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.output, "Failure [DELETE_FAILED]\n");
}

TEST_F(DeviceControlTest, AbbNeedsTheFeature) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start();
    // Without the abb feature the command fails fatally before any service opens.
    CommandResult result = Run({"abb", "package", "list"});
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(result.output, "abb is not supported by the device");
    EXPECT_TRUE(Services().empty());
}

// Splits PATH on colons, empty parts included, and reports whether any entry holds an executable
// with that name; an empty part yields "/pppd", which is checked from the root.
bool on_search_path(const char* program) {
    const char* path = getenv("PATH");
    if (path == nullptr) return false;
    std::string rest = path;
    for (size_t start = 0; start <= rest.size();) {
        size_t colon = rest.find(':', start);
        if (colon == std::string::npos) colon = rest.size();
        std::string candidate = rest.substr(start, colon - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

TEST_F(DeviceControlTest, PppChildWithoutPppdEndsWithAFailure) {
    // Skipped where pppd exists, because the child would then run it.
    if (on_search_path("pppd")) GTEST_SKIP() << "pppd is installed here";
    devsim::DeviceOptions options;
    options.shell_commands = {{"cat", "", "", 0}};
    Start(options);

    CommandResult result = Run({"ppp", "shell:cat", "nodetach"});

    ASSERT_TRUE(result.returned);
    // The command itself returns 0; the forked child's ending is checked separately below.
    EXPECT_EQ(result.code, 0);
    // The child could not start pppd: it must end with a failure status and
    // without running this process's exit handlers.
    int status = 0;
    pid_t child = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for any child every 10 ms for up to 20 s; with WNOHANG, waitpid returns 0 while the
    // child still runs.
    while ((child = waitpid(-1, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// In a program that blocks its quit signals to take them on a thread of its
// own, pppd must still start with none blocked: `kill` has to end it.
// SIGPIPE, which the command line ignores, is at its default again.
TEST_F(DeviceControlTest, PppdStartsWithNoSignalBlocked) {
    // cp in place of pppd copies its own status (with the signal mask it
    // started with) to the report file.
    TempDir bin;
    const std::string report = bin.path() + "/status";
    // The symlink named pppd points to cp and is put first on PATH, so the ppp options become cp's
    // arguments and /proc/self/status is copied to the report.
    ASSERT_EQ(0, symlink("/bin/cp", (bin.path() + "/pppd").c_str()));
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // Put in front so this pppd is found first; the old PATH is restored after the run.
    setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);
    devsim::DeviceOptions options;
    options.shell_commands = {{"cat", "", "", 0}};
    Start(options);

    sigset_t quit_signals, old_mask;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGTERM);
    // SIGINT and SIGTERM are blocked only around the run, then the old mask comes back, so the
    // only mask in question is the one the child inherits.
    pthread_sigmask(SIG_BLOCK, &quit_signals, &old_mask);
    CommandResult result = Run({"ppp", "shell:cat", "/proc/self/status", report});
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(result.returned);

    int status = 0;
    // Waits for the cp child so the report is complete before it is read.
    ASSERT_GT(waitpid(-1, &status, 0), 0);
    std::stringstream status_text;
    status_text << std::ifstream(report).rdbuf();
    // A SigBlk field of all zeros means no signal was blocked when cp started.
    EXPECT_NE(std::string::npos, status_text.str().find("SigBlk:\t0000000000000000\n")) << status_text.str();
    // Nor does it inherit the command line's ignored SIGPIPE.
    size_t ignored_at = status_text.str().find("SigIgn:\t");
    ASSERT_NE(std::string::npos, ignored_at) << status_text.str();
    // Offset 8 skips the "SigIgn:\t" label to reach its 16 hex digits; bit SIGPIPE-1 set would
    // mean SIGPIPE is ignored.
    unsigned long long ignored = std::stoull(status_text.str().substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(0u, ignored & (1ull << (SIGPIPE - 1))) << status_text.str();
}

TEST_F(DeviceControlTest, PppUsageAndUnknownService) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start();
    // With no service name the usage error is fatal; an unknown service fails fatally with a
    // message that begins with the service name, and rfind from position 0 tests that prefix.
    CommandResult usage = Run({"ppp"});
    EXPECT_FALSE(usage.returned);
    EXPECT_EQ(usage.output, "usage: adb ppp <adb service name> [ppp opts]");
    CommandResult unknown = Run({"ppp", "nosuch:"});
    EXPECT_FALSE(unknown.returned);
    EXPECT_EQ(unknown.output.rfind("could not open adb service nosuch:: ", 0), 0u)
            << unknown.output;
}

}  // namespace
