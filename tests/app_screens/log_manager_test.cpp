#include "LogManager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/Paths.h"
#include "support/temp_dir.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeAllTo(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs `body` in a child process whose standard error is a pipe; returns
// what the child wrote there and its exit status.
std::pair<std::string, int> inChild(const std::function<int()>& body) {
    int pipe_fds[2];
    EXPECT_EQ(0, pipe(pipe_fds));
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[1]);
        fflush(stdout);
        _exit(body());
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(LogManagerTest, FileIsNamedByTheMonth) {
    std::tm late_may{};
    late_may.tm_year = 2024 - 1900;
    late_may.tm_mon = 4;
    late_may.tm_mday = 31;
    late_may.tm_hour = 23;
    late_may.tm_min = 59;
    EXPECT_EQ("vistle@2024-05.log", LogManager::logFileName(late_may));
    std::tm january{};
    january.tm_year = 2025 - 1900;
    EXPECT_EQ("vistle@2025-01.log", LogManager::logFileName(january));
}

TEST(LogManagerTest, SharedLogLivesInDocumentsUnderThisMonthAndKeepsItsName) {
    TempDir root;
    std::string error;
    ASSERT_TRUE(foundation::Paths::configure(root.path(), &error)) << error;
    time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string first = LogManager::sharedManager().logPath();
    // The month is fixed by the first use, so the same manager never moves.
    EXPECT_EQ(root.path() + "/Documents/" + LogManager::logFileName(local), first);
    EXPECT_EQ(first, LogManager::sharedManager().logPath());
}

TEST(LogManagerTest, StandardStreamsOfEveryThreadLandInTheFile) {
    TempDir dir;
    const std::string path = dir.path() + "/vistle@2024-05.log";
    writeAllTo(path, "earlier line\n");
    auto [stderr_text, status] = inChild([&] {
        LogManager manager(path);
        if (!manager.startHandleLog()) return 1;
        std::thread a([] { printf("printf from a thread\n"); });
        std::thread b([] { fprintf(stderr, "fprintf to stderr\n"); });
        std::thread c([] {
            const char line[] = "raw write to 2\n";
            if (write(STDERR_FILENO, line, sizeof(line) - 1) < 0) _exit(3);
        });
        a.join();
        b.join();
        c.join();
        // Standard output is line-buffered: this line is in the file before
        // the process ends, without a flush.
        printf("line-buffered\n");
        struct stat out {};
        struct stat file {};
        if (fstat(STDOUT_FILENO, &out) != 0 || stat(path.c_str(), &file) != 0) return 4;
        if (out.st_ino != file.st_ino) return 5;
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        return content.str().find("line-buffered\n") == std::string::npos ? 6 : 0;
    });
    EXPECT_EQ(0, status);
    EXPECT_EQ("", stderr_text) << "nothing reaches the original standard error";
    std::string log = readAll(path);
    EXPECT_EQ(0u, log.find("earlier line\n")) << "appended, not replaced";
    for (const char* line : {"printf from a thread\n", "fprintf to stderr\n", "raw write to 2\n", "line-buffered\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

TEST(LogManagerTest, AFileThatCannotBeOpenedKeepsTheOriginalStreams) {
    TempDir dir;
    const std::string path = dir.path() + "/missing-folder/vistle@2024-05.log";
    auto [stderr_text, status] = inChild([&] {
        LogManager manager(path);
        if (manager.startHandleLog()) return 1;
        // Descriptors 1 and 2 were never closed: a new socket cannot take them.
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        if (sock <= STDERR_FILENO) return 2;
        fprintf(stderr, "still on the original stderr\n");
        return 0;
    });
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, stderr_text.find("Cannot open the log file " + path)) << stderr_text;
    EXPECT_NE(std::string::npos, stderr_text.find("still on the original stderr\n")) << stderr_text;
}

TEST(LogManagerTest, TailTable) {
    struct Case {
        const char* why;
        std::string file;  // "<missing>" for no file
        std::string expected;
    };
    const size_t tail = LogManager::kTailBytes;
    std::string big;
    for (size_t i = 0; big.size() < 600000; ++i) big += "line " + std::to_string(i) + "\n";
    big.resize(600000);
    // A three-byte character straddles the cut: its last two bytes are the
    // first two of the tail.
    const std::string after(tail - 2, 'b');
    const std::string straddling = std::string(10, 'a') + "\xE2\x82\xAC" + after;
    const std::string replacement = "\xEF\xBF\xBD";
    const Case cases[] = {
            {"a missing file shows nothing", "<missing>", ""},
            {"an empty file shows nothing", "", ""},
            {"a short file shows whole", "one\ntwo \xC3\xA9\n", "one\ntwo \xC3\xA9\n"},
            {"600 000 bytes show their last 524 288", big, big.substr(600000 - tail)},
            {"a cut inside a character starts at the next one", straddling, after},
            {"an invalid byte shows as a replacement", "ok \xFF then more\n", "ok " + replacement + " then more\n"},
            {"a truncated character at the end shows as a replacement", "end \xE2\x82", "end " + replacement},
            {"an overlong form is invalid", "x\xC0\xAFy", "x" + replacement + replacement + "y"},
            {"a surrogate is invalid", "\xED\xA0\x80", replacement + replacement + replacement},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.path() + "/vistle@2024-05.log";
        if (c.file != "<missing>") writeAllTo(path, c.file);
        LogManager manager(path);
        testing::internal::CaptureStderr();
        std::string text = manager.recentLogs();
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(text == c.expected) << c.why << ": got " << text.size() << " bytes, expected "
                                        << c.expected.size();
        EXPECT_NE(std::string::npos, logged.find("LogPath: " + path + ", Size: ")) << c.why;
    }
}
