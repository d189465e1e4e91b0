// The prompt on a terminal: the fixture program on a pseudo-terminal, its
// log redirected to a file, and the same under tmux.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "png_reader.h"
#include "support/tmux_session.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PromptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vistle-prompt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void startOnPty() {
        child_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            setenv("VISTLE_DATA_DIR", dir_.c_str(), 1);
            std::string log = dir_ + "/app.log";
            execl(VISTLE_UI_FIXTURE, VISTLE_UI_FIXTURE, "--log", log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // Reads the terminal until `until` shows up after what was read before.
    std::string readUntil(const std::string& until, double seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string got;
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                char buffer[4096];
                ssize_t n = read(master_, buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                got.append(buffer, static_cast<size_t>(n));
            }
        }
        return got;
    }

    std::string command(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return readUntil("vistle> ");
    }

    std::string dir_;
    pid_t child_ = -1;
    int master_ = -1;
};

}  // namespace

TEST_F(PromptTest, DrivesTheScreenOnATerminalWhileTheLogGoesToItsFile) {
    startOnPty();
    std::string greeting = readUntil("vistle> ");
    ASSERT_NE(greeting.find("Commands: dump"), std::string::npos) << greeting;
    std::string dump = command("dump");
    EXPECT_NE(dump.find("text=\"Demo Settings\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("key=stay-awake"), std::string::npos) << dump;
    EXPECT_NE(command("tap key:stay-awake").find("ok"), std::string::npos);
    EXPECT_NE(command("type key:adb-host 10.1.2.3").find("ok"), std::string::npos);
    std::string saved = command("tap Save");
    EXPECT_NE(saved.find("alert: Vistle | Saved 10.1.2.3 | [OK]"), std::string::npos) << saved;
    EXPECT_NE(command("answer OK").find("ok"), std::string::npos);
    std::string png = dir_ + "/screen.png";
    EXPECT_NE(command("snapshot " + png).find("wrote " + png), std::string::npos);
    Picture picture;
    std::string error;
    EXPECT_TRUE(readPng(png, &picture, &error)) << error;
    EXPECT_NE(command("open-url vistle2://adb").find("opened"), std::string::npos);
    std::string later = readUntil("vistle> ");
    EXPECT_NE(later.find("alert: Vistle | Opened vistle2://adb | [OK]"), std::string::npos)
            << "an alert that comes up between commands is told: " << later;
    EXPECT_NE(command("answer OK").find("ok"), std::string::npos);
    std::string bye = command("quit");
    EXPECT_NE(bye.find("bye"), std::string::npos) << bye;
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string log = readFile(dir_ + "/app.log");
    EXPECT_NE(log.find("Demo: launched"), std::string::npos) << log;
    EXPECT_NE(log.find("Demo: saved"), std::string::npos) << log;
    EXPECT_NE(log.find("Demo: opened vistle2://adb"), std::string::npos) << log;
    EXPECT_NE(log.find("Demo: quit"), std::string::npos) << log;
    EXPECT_EQ(saved.find("Demo: saved"), std::string::npos) << "log lines stay off the terminal";
}

TEST_F(PromptTest, EndOfInputQuits) {
    startOnPty();
    readUntil("vistle> ");
    char eof = 4;  // ^D on an empty line
    ASSERT_EQ(write(master_, &eof, 1), 1);
    int status = 0;
    for (int i = 0; i < 2000 && waitpid(child_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the app ends with its input";
    child_ = -1;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PromptTest, WorksInsideTmux) {
    if (!TmuxSession::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    TmuxSession tmux(dir_);
    ASSERT_TRUE(tmux.start("VISTLE_DATA_DIR=" + dir_ + " " + VISTLE_UI_FIXTURE + " --log " + dir_ + "/app.log"));
    EXPECT_TRUE(tmux.waitFor("vistle>")) << tmux.capture();  // tmux trims the trailing space
    ASSERT_TRUE(tmux.sendLine("tap key:stay-awake"));
    ASSERT_TRUE(tmux.sendLine("dump"));
    EXPECT_TRUE(tmux.waitFor(" on key=stay-awake")) << tmux.capture();
    ASSERT_TRUE(tmux.sendLine("quit"));
    EXPECT_TRUE(tmux.waitEnded()) << "quit ends the app and with it the tmux session";
}
