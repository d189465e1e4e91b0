// Handing URLs to the running app over its user-only local socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "URLReceiver.h"
#include "support/temp_dir.h"

namespace {

class URLReceiverTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = dir_.path() + "/Sockets";
        path_ = folder_ + "/url.sock";
    }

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

mode_t modeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(URLReceiverTest, ARunningReceiverTakesTheAppsOwnURLs) {
    URLReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(path_), 0600u);

    const char* urls[] = {"vistle2://vnc", "vistle2://switch?mode=vnc&mode=adb",
                          "vistle2://192.168.1.20:5555?max-size=1024&turn-screen-off=true"};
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
    for (const char* url : {"http://adb", "vistle://vnc", "", "not a url at all"}) {
        EXPECT_FALSE(sendURLToRunningApp(path_, url, &error)) << url;
        EXPECT_EQ(error, "not a vistle2 URL") << url;
    }
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(isOwnSchemeURL("vistle2://adb"));
    EXPECT_FALSE(isOwnSchemeURL("https://example.org"));
}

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
    EXPECT_EQ(error.rfind("no running app answers on " + path_, 0), 0u) << error;

    URLReceiver receiver;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    receiver.stop();
    EXPECT_NE(access(path_.c_str(), F_OK), 0);  // the socket is gone
    EXPECT_FALSE(sendURLToRunningApp(path_, "vistle2://vnc", &error));
}

TEST_F(URLReceiverTest, ALeftOverSocketIsReplacedButALiveOneIsNot) {
    // A socket file whose app has ended.
    mkdir(folder_.c_str(), 0700);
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
    EXPECT_TRUE(sendURLToRunningApp(path_, "vistle2://adb", &error)) << error;
}

TEST_F(URLReceiverTest, AFolderOthersCanEnterIsRefused) {
    mkdir(folder_.c_str(), 0755);
    chmod(folder_.c_str(), 0755);
    URLReceiver receiver;
    std::string error;
    EXPECT_FALSE(receiver.start(path_, recorder(), &error));
    EXPECT_EQ(error, folder_ + " is open to other users (mode 0755)");

    rmdir(folder_.c_str());
    ASSERT_EQ(symlink(dir_.path().c_str(), folder_.c_str()), 0);
    EXPECT_FALSE(receiver.start(path_, recorder(), &error));
    EXPECT_EQ(error, folder_ + " is not a folder of this user");
}

TEST_F(URLReceiverTest, AnOverlongURLIsRefused) {
    URLReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(path_, recorder(), &error)) << error;
    EXPECT_FALSE(sendURLToRunningApp(path_, "vistle2://vnc?x=" + std::string(70000, 'a'), &error));
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(sendURLToRunningApp(path_, "vistle2://vnc", &error)) << error;
}

}  // namespace
