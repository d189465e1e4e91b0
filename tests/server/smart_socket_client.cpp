/*
 * Gives tests a bare TCP client for the server's smart-socket port, plus a helper that starts the
 * server in this process. The constructor keeps the descriptor only when connect succeeds, so
 * connected() reports the outcome. send_request frames a request with a four-hex-digit length.
 * Each read method polls before every read, so a silent server ends the wait after timeout_ms
 * instead of blocking forever.
 */
#include "smart_socket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/stringprintf.h>

#include "client/adb_server.h"
#include "support/temp_home.h"

SmartSocketClient::SmartSocketClient(int port, const char* ipv4_address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ipv4_address, &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return;
    }
    fd_.reset(fd);
}

bool SmartSocketClient::send_request(const std::string& request, bool byte_by_byte) {
    // The prefix is the request's byte count in lowercase hex, padded to four digits:
    // "host:version" (12 bytes) goes out as "000chost:version".
    std::string framed = android::base::StringPrintf("%04zx", request.size()) + request;
    if (!byte_by_byte) {
        return write(fd_.get(), framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
    }
    for (char c : framed) {
        if (write(fd_.get(), &c, 1) != 1) return false;
        // The 2 ms pause between bytes makes the server likely to receive the frame in many small
        // pieces.
        usleep(2000);
    }
    return true;
}

std::string SmartSocketClient::read_exactly(size_t n, int timeout_ms) {
    std::string result;
    while (result.size() < n) {
        pollfd pfd = {fd_.get(), POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) break;
        char buf[4096];
        // Asking for no more than the bytes still missing keeps the result from running past n.
        ssize_t r = read(fd_.get(), buf, std::min(sizeof(buf), n - result.size()));
        if (r <= 0) break;
        result.append(buf, r);
    }
    return result;
}

std::string SmartSocketClient::read_to_end(int timeout_ms) {
    std::string result;
    for (;;) {
        pollfd pfd = {fd_.get(), POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) break;
        char buf[4096];
        ssize_t r = read(fd_.get(), buf, sizeof(buf));
        if (r <= 0) break;
        result.append(buf, r);
    }
    return result;
}

bool SmartSocketClient::closed_by_server(int timeout_ms) {
    pollfd pfd = {fd_.get(), POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char c;
    // Only a read of zero bytes counts as closed; a byte of data or a read error returns false.
    return read(fd_.get(), &c, 1) == 0;
}

int start_test_server(bool keep_usb_wait) {
    // Lives for the rest of the test process (one process per test).
    static TempHome* home = new TempHome();
    (void)home;
    if (!keep_usb_wait) setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    int port = pick_free_tcp_port();
    if (port < 0) return -1;
    if (launch_server(android::base::StringPrintf("tcp:%d", port)) != 0) return -1;
    return port;
}
