#include "adb/sysdeps/socket_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <unistd.h>

#include <android-base/logging.h>
#include <android-base/macros.h>
#include <android-base/stringprintf.h>
#include <cutils/sockets.h>

using android::base::borrowed_fd;
using android::base::unique_fd;

namespace {

constexpr int kListenBacklog = 128;

// The loopback address of family at port, with the length to pass along.
socklen_t loopback_address(int family, int port, sockaddr_storage* out) {
    memset(out, 0, sizeof(*out));
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(*in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    in6->sin6_addr = in6addr_loopback;
    return sizeof(*in6);
}

// The errno text is taken before the socket (if any) is closed.
int fail_with_errno(std::string* error) {
    *error = strerror(errno);
    return -1;
}

// With nothing listening at a loopback port of the ephemeral range, the
// system may give the local end that very port: the socket then connects to
// itself and reads back whatever it writes.
bool connected_to_itself(int fd) {
    sockaddr_storage local;
    sockaddr_storage peer;
    socklen_t local_length = sizeof(local);
    socklen_t peer_length = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
        return false;
    }
    return local_length == peer_length && memcmp(&local, &peer, local_length) == 0;
}

// The errors of a host without a usable IPv4 loopback.
bool ipv4_unusable(int error_number) {
    return error_number == EADDRNOTAVAIL || error_number == EAFNOSUPPORT ||
           error_number == ENETUNREACH;
}

// A socket of family whose local end is bound to the loopback too, so the
// peer sees a loopback address whatever the routing table says.
unique_fd loopback_bound_socket(int family, int type, std::string* error) {
    unique_fd s(socket(family, type, 0));
    if (s < 0) {
        fail_with_errno(error);
        return unique_fd();
    }
    sockaddr_storage local;
    socklen_t length = loopback_address(family, 0, &local);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&local), length) != 0) {
        fail_with_errno(error);
        return unique_fd();
    }
    return s;
}

int loopback_connect_once(int family, int port, int type, std::string* error) {
    unique_fd s = loopback_bound_socket(family, type, error);
    if (s < 0) return -1;

    sockaddr_storage remote;
    socklen_t length = loopback_address(family, port, &remote);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        return fail_with_errno(error);
    }
    if (connected_to_itself(s.get())) {
        errno = ECONNREFUSED;
        return fail_with_errno(error);
    }
    return s.release();
}

// Every listener of a stream type gets the same backlog, whatever its
// address: a burst of connections must not wait for SYN retries.
int bind_and_listen(unique_fd s, const sockaddr_storage& address, socklen_t length, int type,
                    std::string* error) {
    int on = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return fail_with_errno(error);
    }
    int base_type = type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (base_type == SOCK_STREAM || base_type == SOCK_SEQPACKET) {
        if (listen(s.get(), kListenBacklog) != 0) return fail_with_errno(error);
    }
    return s.release();
}

int loopback_server_once(int family, int port, int type, std::string* error) {
    unique_fd s(socket(family, type, 0));
    if (s < 0) return fail_with_errno(error);

    sockaddr_storage address;
    socklen_t length = loopback_address(family, port, &address);
    return bind_and_listen(std::move(s), address, length, type, error);
}

}  // namespace

int network_loopback_connect(int port, int type, std::string* error) {
    int fd = loopback_connect_once(AF_INET, port, type, error);
    if (fd == -1) fd = loopback_connect_once(AF_INET6, port, type, error);
    return fd;
}

int network_loopback_connect_as_listened(int port, int type, std::string* error) {
    int fd = loopback_connect_once(AF_INET, port, type, error);
    if (fd == -1 && ipv4_unusable(errno)) fd = loopback_connect_once(AF_INET6, port, type, error);
    return fd;
}

int network_loopback_connect_start(int family, int port, bool* connected, std::string* error) {
    unique_fd s = loopback_bound_socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, error);
    if (s < 0) return -1;

    sockaddr_storage remote;
    socklen_t length = loopback_address(family, port, &remote);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&remote), length) == 0) {
        *connected = true;
        if (connected_to_itself(s.get())) {
            errno = ECONNREFUSED;
            return fail_with_errno(error);
        }
        return s.release();
    }
    if (errno != EINPROGRESS) return fail_with_errno(error);
    *connected = false;
    return s.release();
}

int network_connect_result(borrowed_fd fd) {
    int failure = 0;
    socklen_t length = sizeof(failure);
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return errno;
    if (failure != 0) return failure;
    // Writable without an error but not connected: the connect was cut short.
    sockaddr_storage peer;
    socklen_t peer_length = sizeof(peer);
    if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
        return errno == ENOTCONN ? ECONNREFUSED : errno;
    }
    if (connected_to_itself(fd.get())) return ECONNREFUSED;
    return 0;
}

int network_loopback_server(int port, int type, std::string* error, bool prefer_ipv4) {
    if (prefer_ipv4) {
        int fd = loopback_server_once(AF_INET, port, type, error);
        if (fd != -1) return fd;
        // Only a host without usable IPv4 falls back: any other failure (the
        // port is taken, say) must not leave an IPv6 listener on its own.
        if (!ipv4_unusable(errno)) return -1;
    }
    return loopback_server_once(AF_INET6, port, type, error);
}

int network_dial(const std::string& host, int port, int type, int timeout, std::string* error) {
    int resolve_error = 0;
    int fd = socket_network_client_timeout(host.c_str(), port, type, timeout, &resolve_error);
    if (fd != -1) return fd;

    if (resolve_error != 0) {
        *error = android::base::StringPrintf("failed to resolve host: '%s': %s", host.c_str(),
                                             gai_strerror(resolve_error));
    } else {
        *error = android::base::StringPrintf("failed to connect to '%s:%d': %s", host.c_str(), port,
                                             strerror(errno));
    }
    LOG(WARNING) << *error;
    return -1;
}

int network_local_client(const char* name, int name_space, int type, std::string* error) {
    return _fd_set_error_str(socket_local_client(name, name_space, type), error);
}

int network_local_server(const char* name, int name_space, int type, std::string* error) {
    return _fd_set_error_str(socket_local_server(name, name_space, type), error);
}

// Every interface, IPv6 and IPv4 alike through one dual-stack socket (an
// IPv4 one where the host has no IPv6).
int network_inaddr_any_server(int port, int type, std::string* error) {
    unique_fd s(socket(AF_INET6, type, 0));
    sockaddr_storage address{};
    socklen_t length;
    if (s >= 0) {
        int off = 0;
        setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        in6->sin6_addr = in6addr_any;
        length = sizeof(*in6);
    } else {
        if (errno != EAFNOSUPPORT) return fail_with_errno(error);
        s.reset(socket(AF_INET, type, 0));
        if (s < 0) return fail_with_errno(error);
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof(*in);
    }
    return bind_and_listen(std::move(s), address, length, type, error);
}

int adb_socket_get_local_port(borrowed_fd fd) {
    return socket_get_local_port(fd.get());
}

int _fd_set_error_str(int fd, std::string* error) {
    if (fd == -1) *error = strerror(errno);
    return fd;
}

int adb_socket_accept(borrowed_fd listener, sockaddr* addr, socklen_t* addrlen) {
    // Close-on-exec from the start: a child that another thread starts
    // right after the accept must not inherit the connection.
    return TEMP_FAILURE_RETRY(accept4(listener.get(), addr, addrlen, SOCK_CLOEXEC));
}

void close_on_exec(borrowed_fd fd) {
    int flags = fcntl(fd.get(), F_GETFD);
    if (flags == -1 || (flags & FD_CLOEXEC) != 0) return;
    fcntl(fd.get(), F_SETFD, flags | FD_CLOEXEC);
}

void disable_tcp_nagle(borrowed_fd fd) {
    int on = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}
