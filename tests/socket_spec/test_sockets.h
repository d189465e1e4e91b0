#pragma once

// Small socket utilities shared by the socket address tests.

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <android-base/unique_fd.h>

// The local address of a socket, as family, numeric address text and port.
struct SocketAddress {
    int family = AF_UNSPEC;
    std::string address;
    int port = -1;
};
SocketAddress local_address_of(int fd);

// True when a socket can be bound to [::1] on this host.
bool ipv6_loopback_available();

// A loopback port of family that was free a moment ago.
int pick_free_port(int family);

// A plain listening socket on the loopback of family at an ephemeral port.
android::base::unique_fd listen_on_loopback(int family, int* port);

// Accepts one connection on listener and checks that bytes pass both ways
// between it and client.
void expect_round_trip(int listener, int client);

// A fresh, short temporary folder (local-domain paths are limited to 108
// bytes), removed with its contents afterwards.
class ShortTempDir {
  public:
    ShortTempDir();
    ~ShortTempDir();
    ShortTempDir(const ShortTempDir&) = delete;
    ShortTempDir& operator=(const ShortTempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
