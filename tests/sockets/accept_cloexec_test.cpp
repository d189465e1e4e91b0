// Accepted connections are close-on-exec from the accept itself: a child that
// another thread starts at any moment after the accept must not inherit one.
//
// This program stands in for the C library's fcntl: while a case watches, a
// call that sets a descriptor's flags first notes whether the descriptor was
// still inheritable then, the moment at which a child started by another
// thread would have taken it along.
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "sysdeps/socket_helpers.h"
#include "util/net.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> inheritable_moments{0};

bool inheritable(int fd) {
    long flags = syscall(SYS_fcntl, fd, F_GETFD, 0);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    long arg = va_arg(args, long);
    va_end(args);
    if (watching && cmd == F_SETFD && inheritable(fd)) ++inheritable_moments;
    return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
}

namespace {

using android::base::unique_fd;

struct Acceptor {
    const char* name;
    std::function<int(int listener)> accept;
};

void PrintTo(const Acceptor& acceptor, std::ostream* os) {
    *os << acceptor.name;
}

class AcceptCloseOnExec : public testing::TestWithParam<Acceptor> {};

TEST_P(AcceptCloseOnExec, TheConnectionIsNeverInheritable) {
    unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.get(), 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(sin);
    ASSERT_EQ(0, bind(listener.get(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
    ASSERT_EQ(0, listen(listener.get(), 4));
    ASSERT_EQ(0, getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sin), &length));
    unique_fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(0, connect(client.get(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));

    inheritable_moments = 0;
    watching = true;
    unique_fd accepted(GetParam().accept(listener.get()));
    watching = false;
    ASSERT_GE(accepted.get(), 0);
    EXPECT_FALSE(inheritable(accepted.get()));
    EXPECT_EQ(0, inheritable_moments.load()) << "inheritable between the accept and its flag";
}

INSTANTIATE_TEST_SUITE_P(
        Listeners, AcceptCloseOnExec,
        testing::Values(Acceptor{"AdbListener",
                                 [](int listener) {
                                     return adb_socket_accept(listener, nullptr, nullptr);
                                 }},
                        Acceptor{"MirroringClient",
                                 [](int listener) { return vl_net_accept(listener); }}),
        [](const auto& info) { return std::string(info.param.name); });

}  // namespace
