// The server's log file in the temp folder, where another user may have put
// a file or a link at its name beforehand: the daemon logs into it, and the
// start-failure report shows its tail, only when it is this user's own
// regular file with one name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "adb_utils.h"
#include "client/adb_server.h"
#include "support/as_nobody.h"
#include "support/own_adb_environment.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace {


// What is at the log file's name before the server starts.
enum class Planted { kNothing, kOwnFile, kLinkToOwnFile, kAnotherUsersFile, kSecondName, kFifo };

struct LogCase {
    const char* name;
    Planted planted;
    bool used;               // the server logs into it / the report shows it
    const char* reason;      // why it is not used, as standard error says
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

const LogCase kCases[] = {
        {"Nothing", Planted::kNothing, true, ""},
        {"OwnFile", Planted::kOwnFile, true, ""},
        {"LinkToOwnFile", Planted::kLinkToOwnFile, false, "it is a symbolic link"},
        {"AnotherUsersFile", Planted::kAnotherUsersFile, false, "belongs to another user"},
        {"SecondName", Planted::kSecondName, false, "it has 2 names"},
        {"Fifo", Planted::kFifo, false, "not a regular file"},
};

// Puts `planted` at the log path with `content`; the file the content went
// to (the link's target, the second name), or the log path itself.
std::string plant(Planted planted, const std::string& folder, const std::string& log_path,
                  const std::string& content) {
    std::string other = folder + "/elsewhere";
    switch (planted) {
        case Planted::kNothing:
            return log_path;
        case Planted::kOwnFile:
            EXPECT_TRUE(android::base::WriteStringToFile(content, log_path));
            return log_path;
        case Planted::kLinkToOwnFile:
            EXPECT_TRUE(android::base::WriteStringToFile(content, other));
            EXPECT_EQ(0, symlink(other.c_str(), log_path.c_str()));
            return other;
        case Planted::kAnotherUsersFile:
            EXPECT_TRUE(android::base::WriteStringToFile(content, log_path));
            EXPECT_EQ(0, chown(log_path.c_str(), kNobodyUid, kNobodyGid));
            EXPECT_EQ(0, chmod(log_path.c_str(), 0666));
            return log_path;
        case Planted::kSecondName:
            EXPECT_TRUE(android::base::WriteStringToFile(content, other));
            EXPECT_EQ(0, link(other.c_str(), log_path.c_str()));
            return other;
        case Planted::kFifo:
            EXPECT_EQ(0, mkfifo(log_path.c_str(), 0666));
            return log_path;
    }
    return log_path;
}

std::string read_file(const std::string& path) {
    std::string text;
    android::base::ReadFileToString(path, &text);
    return text;
}

class DaemonLogFile : public testing::TestWithParam<LogCase> {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user's";
        UseOwnAdbEnvironment();
        unsetenv("ANDROID_ADB_LOG_PATH");
        setenv("TMPDIR", folder_.path().c_str(), 1);
        log_path_ = adb_log_file_path();
    }

    TempDir folder_;
    std::string log_path_;
};

// The daemon's start: `fork-server` logs to the file when it is this user's.
TEST_P(DaemonLogFile, DaemonLogsOnlyIntoItsOwnFile) {
    const LogCase& c = GetParam();
    TempHome home;
    const std::string before = "written before\n";
    std::string target = plant(c.planted, folder_.path(), log_path_, before);
    std::string err_path = folder_.path() + "/stderr";
    std::string port = std::to_string(pick_free_tcp_port());

    int ack[2];
    ASSERT_EQ(0, pipe(ack));
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            dup2(ack[1], 3) < 0) {
            _exit(127);
        }
        execl(VISTLE_ADB_PATH, VISTLE_ADB_PATH, "-P", port.c_str(), "fork-server", "--reply-fd",
              "3", "server", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ack[1]);
    char reply[3] = {};
    pollfd ready{ack[0], POLLIN, 0};
    bool acknowledged = poll(&ready, 1, 30000) == 1 && read(ack[0], reply, sizeof(reply)) == 3;
    close(ack[0]);
    // The start line is written before the acknowledgement.
    std::string err_text = read_file(err_path);
    std::string log_text = c.planted == Planted::kFifo ? "" : read_file(target);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    ASSERT_TRUE(acknowledged) << err_text;
    if (c.used) {
        EXPECT_NE(std::string::npos, log_text.find("--- adb starting (pid ")) << log_text;
        EXPECT_EQ(std::string::npos, err_text.find("not logging to")) << err_text;
        struct stat st;
        ASSERT_EQ(0, lstat(log_path_.c_str(), &st));
        EXPECT_EQ(geteuid(), st.st_uid);
    } else {
        EXPECT_EQ(c.planted == Planted::kFifo ? "" : before, log_text);
        EXPECT_NE(std::string::npos, err_text.find("not logging to " + log_path_)) << err_text;
        EXPECT_NE(std::string::npos, err_text.find(c.reason)) << err_text;
        EXPECT_NE(std::string::npos, err_text.find("--- adb starting (pid ")) << err_text;
    }
}

// The start-failure report shows the tail of this user's own file only:
// lines planted in a file of another user's are not this server's, and a
// FIFO at the name does not keep the report waiting.
TEST_P(DaemonLogFile, FailureReportShowsOnlyItsOwnFile) {
    const LogCase& c = GetParam();
    plant(c.planted, folder_.path(), log_path_,
          "--- adb starting (pid 0) ---\nplanted: run this command\n");

    testing::internal::CaptureStderr();
    server_start_failure_report(0);
    std::string report = testing::internal::GetCapturedStderr();

    EXPECT_NE(std::string::npos, report.find("ADB server didn't ACK")) << report;
    const bool shown = c.used && c.planted != Planted::kNothing;
    EXPECT_EQ(shown, report.find("planted: run this command") != std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Planted, DaemonLogFile, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
