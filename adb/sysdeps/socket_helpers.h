#pragma once

// TCP and local-domain socket helpers beneath the socket addresses.
// Every function here keeps no state and may run on any thread. Failures give
// -1 and assign (never append) an error text.

#include <sys/socket.h>

#include <string>

#include <android-base/unique_fd.h>

// A socket connected to 127.0.0.1:port, or to [::1]:port when the IPv4
// attempt fails. The local end is bound to the same loopback address.
int network_loopback_connect(int port, int type, std::string* error);

// A socket connected where network_loopback_server(port, type, error, true)
// listens: 127.0.0.1:port, or [::1]:port only when this host has no usable
// IPv4. A refused IPv4 connection is not tried again on [::1]: whatever
// listens there is not that listener.
int network_loopback_connect_as_listened(int port, int type, std::string* error);

// Starts a TCP connect to the loopback address of family (AF_INET or
// AF_INET6) at port without waiting for it: the socket is non-blocking and
// close-on-exec, its local end bound to the same loopback address.
// *connected tells whether the connect completed at once; otherwise it
// completes when the socket turns writable, and network_connect_result says
// how.
int network_loopback_connect_start(int family, int port, bool* connected, std::string* error);

// For a started connect whose socket turned writable: 0 when it is
// connected, else the errno of the failure. A socket that connected to itself
// (nothing listened at that ephemeral port) counts as refused.
int network_connect_result(android::base::borrowed_fd fd);

// A loopback socket bound to port (0 picks one) and, for stream and
// seqpacket types, listening. prefer_ipv4 tries 127.0.0.1 first and falls
// back to ::1 only when IPv4 is unusable on this host; without it only ::1
// is tried.
int network_loopback_server(int port, int type, std::string* error, bool prefer_ipv4);

// A socket connected to host:port, resolving the name first. timeout is in
// seconds; 0 waits as long as the system does.
int network_dial(const std::string& host, int port, int type, int timeout, std::string* error);

// Local-domain client and server; name_space is one of libcutils'
// ANDROID_SOCKET_NAMESPACE_* values. The server replaces whatever sits at a
// file-system path: callers that must not lose files check the path first.
int network_local_client(const char* name, int name_space, int type, std::string* error);
int network_local_server(const char* name, int name_space, int type, std::string* error);

// A socket listening on every interface at port.
int network_inaddr_any_server(int port, int type, std::string* error);

// The port the socket is bound to, or -1.
int adb_socket_get_local_port(android::base::borrowed_fd fd);

// When fd is -1, error becomes the text of the current errno. Returns fd.
int _fd_set_error_str(int fd, std::string* error);

// accept(2) retried on EINTR; the new descriptor is close-on-exec from the
// accept itself.
int adb_socket_accept(android::base::borrowed_fd listener, sockaddr* addr, socklen_t* addrlen);

// Sets FD_CLOEXEC unless it is already set; failures are ignored.
void close_on_exec(android::base::borrowed_fd fd);

// Sets TCP_NODELAY; failures are ignored.
void disable_tcp_nagle(android::base::borrowed_fd fd);
