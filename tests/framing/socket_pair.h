#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

using android::base::unique_fd;

// Both ends of a connected stream socket pair.
inline std::pair<unique_fd, unique_fd> make_socket_pair() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    return {unique_fd(fds[0]), unique_fd(fds[1])};
}

// A peer that writes `bytes` one byte per write call, so that every exact
// read on the other end needs many read calls, then closes its end.
inline std::thread dribble_then_close(unique_fd fd, std::string bytes) {
    return std::thread([fd = std::move(fd), bytes = std::move(bytes)]() mutable {
        for (char c : bytes) {
            if (write(fd.get(), &c, 1) != 1) break;
        }
        fd.reset();
    });
}

// Everything the fd delivers until the peer closes.
inline std::string read_to_end(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)));
        if (n <= 0) return all;
        all.append(buf, static_cast<size_t>(n));
    }
}

// True when nothing is waiting to be read on fd (and the peer is still open).
inline bool nothing_pending(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK);
}
