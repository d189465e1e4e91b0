#include "support/temp_home.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

TempHome::TempHome() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vistle-home-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = made;
    if (const char* old = getenv("HOME")) {
        had_home_ = true;
        old_home_ = old;
    }
    setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (had_home_) {
        setenv("HOME", old_home_.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {

// 127.0.0.1:port bound (not listening) on a new socket, or -1.
int bind_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The port comes from below the range the system hands out on its own: a
// port from that range could be handed to another test's socket (or to the
// local end of a connection) before the caller binds it. The fixed ports
// tests use (25900 and up) lie above the ports tried here.
int pick_free_tcp_port() {
    constexpr int kLowest = 10000;
    constexpr int kCount = 15000;
    thread_local std::mt19937 draw{std::random_device{}()};
    for (int tries = 0; tries < 200; ++tries) {
        int port = kLowest + static_cast<int>(draw() % kCount);
        int fd = bind_loopback(port);
        if (fd >= 0) {
            close(fd);
            return port;
        }
    }
    int fd = bind_loopback(0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}
