/*
 * Builds loopback sockets directly from the system calls rather than the helpers under test,
 * giving the tests an independent listener, a free port and a way to read back a socket's address.
 * bound_loopback does the shared work of creating a stream socket and binding it to loopback port
 * 0, and the public helpers build on it.
 */
#include "test_sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

using android::base::unique_fd;

// If getsockname fails, the default result comes back: AF_UNSPEC, port -1 and an empty address. A
// family other than IPv4 or IPv6 keeps port -1 and gets an empty address.
SocketAddress local_address_of(int fd) {
    SocketAddress result;
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return result;
    char text[INET6_ADDRSTRLEN] = {};
    result.family = storage.ss_family;
    if (storage.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        result.port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        result.port = ntohs(in6->sin6_port);
    }
    result.address = text;
    return result;
}

namespace {

// Any family other than AF_INET is filled in as IPv6. The return value is the length to pass to
// bind.
socklen_t loopback(int family, int port, sockaddr_storage* out) {
    *out = {};
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in->sin_port = htons(port);
        return sizeof(*in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    return sizeof(*in6);
}

// Port 0 lets the kernel pick an ephemeral port. A failed bind resets fd, so callers see !ok().
unique_fd bound_loopback(int family) {
    unique_fd fd(socket(family, SOCK_STREAM, 0));
    if (fd < 0) return fd;
    sockaddr_storage address;
    socklen_t length = loopback(family, 0, &address);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) fd.reset();
    return fd;
}

}  // namespace

bool ipv6_loopback_available() {
    return bound_loopback(AF_INET6).ok();
}

// The socket closes on return, so the port is free again but could be taken by another process.
int pick_free_port(int family) {
    unique_fd fd = bound_loopback(family);
    return fd.ok() ? local_address_of(fd.get()).port : -1;
}

unique_fd listen_on_loopback(int family, int* port) {
    unique_fd fd = bound_loopback(family);
    // The backlog is 8. On any failure *port is left unchanged.
    if (!fd.ok() || listen(fd.get(), 8) != 0) return unique_fd();
    *port = local_address_of(fd.get()).port;
    return fd;
}

void expect_round_trip(int listener, int client) {
    // A failed ASSERT here returns only from this helper, so the calling test carries on.
    unique_fd server(accept(listener, nullptr, nullptr));
    ASSERT_GE(server.get(), 0) << strerror(errno);
    ASSERT_EQ(3, write(client, "abc", 3));
    char buffer[3];
    ASSERT_EQ(3, read(server.get(), buffer, 3));
    EXPECT_EQ(0, memcmp(buffer, "abc", 3));
    ASSERT_EQ(2, write(server.get(), "xy", 2));
    ASSERT_EQ(2, read(client, buffer, 2));
    EXPECT_EQ(0, memcmp(buffer, "xy", 2));
}

ShortTempDir::ShortTempDir() {
    // mkdtemp fills in the six X's in place, so pattern must be a writable array. On failure the
    // error is reported and path_ stays empty.
    char pattern[] = "/tmp/ssXXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(nullptr, made) << strerror(errno);
    if (made != nullptr) path_ = made;
}

ShortTempDir::~ShortTempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports failure in ignored instead of throwing from the destructor.
    std::filesystem::remove_all(path_, ignored);
}
