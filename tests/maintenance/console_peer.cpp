/*
 * Runs a fake console server on a loopback port the system picks. The constructor binds the socket
 * and starts a thread that accepts one client at a time. For each client it reads until the text
 * ends in "quit\n" or the client stops sending, stores the text and writes the fixed answer.
 * Received copies the stored texts under the mutex. The destructor sets stopping_ and joins; the
 * thread sees the flag within one 20 ms poll.
 */
#include "console_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ConsolePeer::ConsolePeer(std::string answer) : answer_(std::move(answer)) {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_.get(), 4) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // On any socket failure no thread starts and port_ stays 0.
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ConsolePeer::~ConsolePeer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ConsolePeer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ConsolePeer::Serve() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        pollfd ready = {listener_.get(), POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        android::base::unique_fd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client < 0) continue;
        std::string text;
        char buffer[1024];
        // A client that closes early is still recorded with whatever it sent.
        while (text.size() < 5 || text.compare(text.size() - 5, 5, "quit\n") != 0) {
            ssize_t count = read(client.get(), buffer, sizeof(buffer));
            if (count <= 0) break;
            text.append(buffer, static_cast<size_t>(count));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(text);
        }
        if (write(client.get(), answer_.data(), answer_.size()) < 0) continue;
    }
}
