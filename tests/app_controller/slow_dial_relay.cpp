/*
 * A loopback TCP relay that holds back connections until released, then forwards each one to the
 * device's port. The constructor binds an ephemeral port with a one-place queue and fills that
 * queue with its own dial, so later dials wait in TCP's retry. The accept thread sleeps until
 * `released_` is set, drops the filler, and hands each later client to a relay thread. The
 * destructor stops and joins every thread.
 */
#include "slow_dial_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns a connected descriptor, or -1 if the socket or the connect fails.
int dial(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways until either side closes.
void relay(android::base::unique_fd a, android::base::unique_fd b, const std::atomic<bool>& stopping) {
    pollfd fds[2] = {{a.get(), POLLIN, 0}, {b.get(), POLLIN, 0}};
    char buffer[65536];
    // The 100 ms poll timeout lets `stopping` be seen; a read of zero (peer closed) or an error
    // ends both sides, which close as the unique_fds go.
    while (!stopping) {
        if (poll(fds, 2, 100) < 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0) return;
            // Loops over partial writes, so all n bytes reach the other side.
            for (ssize_t done = 0; done < n;) {
                ssize_t written = write(fds[1 - i].fd, buffer + done, n - done);
                if (written <= 0) return;
                done += written;
            }
        }
    }
}

}  // namespace

SlowDialRelay::SlowDialRelay(uint16_t devicePort) : device_port_(devicePort) {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // A queue of one, filled at once: further dials wait for TCP's retry.
    listen(listener_.get(), 0);
    socklen_t length = sizeof(address);
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // Bound to port 0, so the kernel's chosen port is read back here.
    port_ = ntohs(address.sin_port);
    filler_.reset(dial(port_));
    accept_thread_ = std::thread([this] { acceptLoop(); });
}

SlowDialRelay::~SlowDialRelay() {
    stopping_ = true;
    shutdown(listener_.get(), SHUT_RDWR);
    accept_thread_.join();
    for (std::thread& relay : relays_) relay.join();
}

void SlowDialRelay::acceptLoop() {
    // Checks every 20 ms, so a release is noticed at most about 20 ms late.
    while (!stopping_ && !released_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool fillerTaken = false;
    while (!stopping_) {
        pollfd waiting = {listener_.get(), POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        android::base::unique_fd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) return;
        // The filler was queued first, so the first accept is it; closing it leaves the dialers.
        if (!fillerTaken) {
            fillerTaken = true;  // the queue's own filler: let it go
            continue;
        }
        android::base::unique_fd device(dial(device_port_));
        // If the device can't be dialed, the client is closed and the loop goes on.
        if (device.get() < 0) continue;
        relays_.emplace_back(relay, std::move(client), std::move(device), std::cref(stopping_));
    }
}
