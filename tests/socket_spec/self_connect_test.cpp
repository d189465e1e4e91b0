// A loopback connect to a port nobody listens on, where the system has only
// that port to give the local end: it must be refused, not connected to
// itself. Runs in a network namespace of its own, whose port range it sets.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/socket_helpers.h"

namespace {

TEST(LoopbackConnect, ASocketThatWouldMeetItselfIsRefused) {
    const int port = 40001;
    std::string range = std::to_string(port) + " " + std::to_string(port);
    if (!android::base::WriteStringToFile(range, "/proc/sys/net/ipv4/ip_local_port_range")) {
        GTEST_SKIP() << "cannot set this namespace's port range: " << strerror(errno);
    }
    std::string error;
    android::base::unique_fd fd(network_loopback_connect(port, SOCK_STREAM, &error));
    EXPECT_EQ(-1, fd.get());
    // IPv6 refuses too, or is missing altogether.
    EXPECT_TRUE(error == strerror(ECONNREFUSED) || error == strerror(EADDRNOTAVAIL) ||
                error == strerror(EAFNOSUPPORT))
            << error;
}

}  // namespace
