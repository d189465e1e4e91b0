// Handing URLs to the running app over its user-only local socket.
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "URLReceiver.h"
#include "support/temp_dir.h"

namespace {

// Keeps the paths for a Sockets folder inside a fresh temporary directory. The folder is not
// created here, so start has to make it. The fixture also records, in order, every URL the handler
// is given.
class URLReceiverTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = dir_.path() + "/Sockets";
        path_ = folder_ + "/url.sock";
    }

    // The sender blocks until it hears back, so the handler runs on another thread. That is why
    // the handler and received() share mutex_. received() returns a copy, so assertions never read
    // the vector while the handler appends to it.
    URLReceiver::Handler recorder() {
        return [this](const std::string& url) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(url);
        };
    }

    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    TempDir dir_;
    std::string folder_;
    std::string path_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

// lstat reports a symlink's own mode, not its target's. Only the permission bits are kept. If
// lstat fails, info stays zeroed, so a missing path reads as mode 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(URLReceiverTest, ARunningReceiverTakesTheAppsOwnURLs) {
    URLReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    // start leaves the folder user-only (0700) and the socket file readable and writable by the
    // user alone (0600).
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(path_), 0600u);

    const char* urls[] = {"vistle2://vnc", "vistle2://switch?mode=vnc&mode=adb",
                          "vistle2://192.168.1.20:5555?max-size=1024&turn-screen-off=true"};
    // Each send waits for its reply before the next starts, so the recorded order must equal the
    // sending order.
    for (const char* url : urls) {
        EXPECT_TRUE(sendURLToRunningApp(path_, url, &error)) << error;
    }
    // The handler has run by the time the sender hears back.
    EXPECT_EQ(received(), std::vector<std::string>(std::begin(urls), std::end(urls)));
}

TEST_F(URLReceiverTest, OtherSchemesAreRefused) {
    URLReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    // An empty text and a non-URL text get the same refusal as another scheme. None of them
    // reaches the handler.
    for (const char* url : {"http://adb", "vistle://vnc", "", "not a url at all"}) {
        EXPECT_FALSE(sendURLToRunningApp(path_, url, &error)) << url;
        EXPECT_EQ(error, "not a vistle2 URL") << url;
    }
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(isOwnSchemeURL("vistle2://adb"));
    EXPECT_FALSE(isOwnSchemeURL("https://example.org"));
}

// ownSchemeURLRefusal returns "" for an acceptable URL and a reason otherwise. The port is read as
// a decimal with leading zeros dropped, so "000099999" reports 99999. An overlong digit run is
// shown as its first ten digits plus "...". The range is inclusive, so 65535 passes and 65536
// fails. Userinfo and a bracketed IPv6 host do not hide the port. A bad percent escape makes the
// URL unreadable.
TEST(OwnSchemeURLRefusal, SaysWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
            {"vistle2://adb", ""},
            {"vistle2://h:65535", ""},
            {"vistle2://h:99999", "the port 99999 is out of range (0-65535)"},
            {"vistle2://h:65536/x?y=1", "the port 65536 is out of range (0-65535)"},
            {"vistle2://u@[::1]:70000", "the port 70000 is out of range (0-65535)"},
            {"vistle2://h:000099999", "the port 99999 is out of range (0-65535)"},
            {"vistle2://h:123456789012345", "the port 1234567890... is out of range (0-65535)"},
            {"http://h:99999", "takes only vistle2: URLs"},
            {"", "takes only vistle2: URLs"},
            {"vistle2://h:1/%zz", "this vistle2: URL cannot be read"},
    };
    for (const auto& [url, refusal] : cases) {
        EXPECT_EQ(ownSchemeURLRefusal(url), refusal) << url;
    }
}

TEST_F(URLReceiverTest, SendingWithoutARunningAppFailsClearly) {
    std::string error;
    EXPECT_FALSE(sendURLToRunningApp(path_, "vistle2://vnc", &error));
    // rfind at position 0 checks that the error starts with the text; more detail may follow it.
    EXPECT_EQ(error.rfind("no running app answers on " + path_, 0), 0u) << error;

    URLReceiver receiver;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    receiver.stop();
    // stop removes the socket file, so a later send fails as if no app had ever run.
    EXPECT_NE(access(path_.c_str(), F_OK), 0);  // the socket is gone
    EXPECT_FALSE(sendURLToRunningApp(path_, "vistle2://vnc", &error));
}

TEST_F(URLReceiverTest, ALeftOverSocketIsReplacedButALiveOneIsNot) {
    // A socket file whose app has ended.
    mkdir(folder_.c_str(), 0700);
    // Binding creates the socket file; closing leaves that file in place with nothing listening on
    // it. start must take this over, while a second receiver beside a live one must refuse.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path_.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(stale);

    URLReceiver first;
    std::string error;
    ASSERT_TRUE(first.start(path_, recorder(), &error)) << error;

    URLReceiver second;
    EXPECT_FALSE(second.start(path_, recorder(), &error));
    EXPECT_EQ(error, "another app receives URLs on " + path_);
    // The refused second receiver has not disturbed the first, which still takes URLs.
    EXPECT_TRUE(sendURLToRunningApp(path_, "vistle2://adb", &error)) << error;
}

TEST_F(URLReceiverTest, AFolderOthersCanEnterIsRefused) {
    mkdir(folder_.c_str(), 0755);
    // chmod follows mkdir because the umask may strip bits at creation; the folder must really be
    // 0755 for this refusal.
    chmod(folder_.c_str(), 0755);
    URLReceiver receiver;
    std::string error;
    EXPECT_FALSE(receiver.start(path_, recorder(), &error));
    EXPECT_EQ(error, folder_ + " is open to other users (mode 0755)");

    rmdir(folder_.c_str());
    // The folder path becomes a symlink to the test's own temporary directory. It is refused all
    // the same.
    ASSERT_EQ(symlink(dir_.path().c_str(), folder_.c_str()), 0);
    EXPECT_FALSE(receiver.start(path_, recorder(), &error));
    EXPECT_EQ(error, folder_ + " is not a folder of this user");
}

TEST_F(URLReceiverTest, AnOverlongURLIsRefused) {
    URLReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    // A 70000-byte URL is refused without reaching the handler. The receiver still serves the next
    // short URL.
    EXPECT_FALSE(sendURLToRunningApp(path_, "vistle2://vnc?x=" + std::string(70000, 'a'), &error));
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(sendURLToRunningApp(path_, "vistle2://vnc", &error)) << error;
}

// Adds user and system CPU time. RUSAGE_SELF covers every thread of the process, the receiver's
// included.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The receiver's process is out of descriptors while another process's
// connections wait: the receiver must wait too, not spin on its failing
// accept, and take them once descriptors are free.
TEST_F(URLReceiverTest, OutOfDescriptorsTheReceiverWaitsAndThenTakesTheURLs) {
    URLReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;

    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // The soft limit cannot exceed the hard limit, hence the min. The loop below then opens
    // /dev/null until open fails, filling the descriptor table.
    low.rlim_cur = std::min<rlim_t>(128, saved.rlim_max);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

    // The clients live in a process of their own, with a table of their own.
    constexpr int kClients = 4;
    int ready[2];
    // Frees exactly two slots, which pipe2 takes next, so the table is full again once the pipe
    // exists.
    for (int fd : {fillers.back(), fillers[fillers.size() - 2]}) close(fd);
    fillers.resize(fillers.size() - 2);
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    // The child gets its own copy of the table, and only the calling thread. Closing the fillers
    // there frees room for its sockets without freeing any slot in the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (size_t i = 0; i < fillers.size(); ++i) close(fillers[i]);
        close(ready[0]);
        int clients[kClients];
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies the path with its terminating NUL; the path must fit in sun_path.
        memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        for (int i = 0; i < kClients; ++i) {
            clients[i] = socket(AF_UNIX, SOCK_STREAM, 0);
            if (clients[i] < 0 ||
                connect(clients[i], reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                _exit(2);
            }
            const char url[] = "vistle2://vnc";
            if (write(clients[i], url, sizeof(url) - 1) != sizeof(url) - 1) _exit(3);
            // Shutting the write side gives the receiving end end-of-file after the URL, which
            // marks where the URL ends.
            shutdown(clients[i], SHUT_WR);
        }
        // Written only after all four connections are made and their URLs sent. Those connections
        // wait in the listen queue, since the receiver has no descriptor to accept them with.
        if (write(ready[1], "r", 1) != 1) _exit(4);
        // Every client gets its answer once the receiver takes it.
        for (int i = 0; i < kClients; ++i) {
            char reply[16];
            // Blocks until the receiver answers that client. Each exit code from 2 to 5 names the
            // step that failed.
            if (read(clients[i], reply, sizeof(reply)) <= 0) _exit(5);
        }
        _exit(0);
    }
    // The pipe's two ends took the last two places: the table stays full.
    pollfd signal = {ready[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&signal, 1, 30000));
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));

    // For these 4 s, accept can only fail. Staying under 1 s of CPU requires the receiver to wait
    // between attempts, and the handler must not have run.
    double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    double busy = processCpuSeconds() - before;
    EXPECT_LT(busy, 1.0) << "the process used " << busy << " s of CPU in 4 s";
    EXPECT_TRUE(received().empty());

    // Closing the fillers and the pipe and restoring the limit frees slots, so the receiver can
    // now accept the queued connections.
    for (int fd : fillers) close(fd);
    close(ready[0]);
    close(ready[1]);
    setrlimit(RLIMIT_NOFILE, &saved);
    int status = 0;
    // The child exits 0 only after all four replies, and the handler runs before each reply. So
    // all four URLs are recorded once waitpid returns.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(static_cast<size_t>(kClients), received().size());
}

}  // namespace
