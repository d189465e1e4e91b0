/*
 * Keeps a loopback listener with a backlog of 0 that never accepts. Three nonblocking connects
 * fill its queue, so later connection requests get no answer.
 */
#include "support/silent_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentAddress::SilentAddress() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the port stays 0 and no fillers are made.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || listen(listener_, 0) != 0) {
        return;
    }
    socklen_t len = sizeof(sin);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    // Never accepted: they fill the queue.
    for (int i = 0; i < 3; ++i) {
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Nonblocking, so connect returns at once even when the listener leaves this request
        // unanswered.
        connect(filler, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        fillers_.push_back(filler);
    }
}

SilentAddress::~SilentAddress() {
    for (int filler : fillers_) close(filler);
    close(listener_);
}

std::string SilentAddress::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}
