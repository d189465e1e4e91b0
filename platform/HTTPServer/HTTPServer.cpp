#include "HTTPServer/HTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Foundation/Log.h"
#include "HTTPServer/BonjourPublisher.h"
#include "HTTPServer/ConnectionGuard.h"

namespace httpserver {

namespace {

// A connection that sends nothing for this long is closed, so that idle
// connections cannot hold the server's descriptors for good.
constexpr unsigned int kConnectionTimeoutSeconds = 10;
// A request's header must be complete this long after the accept, however
// it trickles in: sending a byte now and then keeps no connection open.
constexpr std::chrono::milliseconds kRequestHeaderDeadline = std::chrono::seconds(10);
std::atomic<int64_t> header_deadline_ms{kRequestHeaderDeadline.count()};
// Connections served at once; the descriptors they take stay far below the
// process's limit. The library's own limit leaves room for the connections
// that the guard has ended and the library has not closed yet.
constexpr size_t kConnectionLimit = 200;
constexpr unsigned int kLibraryConnectionLimit = 2 * kConnectionLimit;

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A bound, listening TCP socket, or -1 with the reason in `error`.
int openListener(bool all_interfaces, uint16_t port, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
    std::string where = std::string(all_interfaces ? "0.0.0.0" : "127.0.0.1") + ":" + std::to_string(port);

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = std::string("cannot create a socket: ") + strerror(errno);
        return -1;
    }
    // A server stopped a moment ago leaves connections in TIME_WAIT; they
    // must not keep the next start from binding the same port.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0) {
        *error = "cannot listen on " + where + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

MHD_Result queueEmpty(MHD_Connection* connection, unsigned int status, const char* allow = nullptr) {
    MHD_Response* response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes the request's path in place, except "%00": a decoded NUL
// would cut the path short ("/page.html%00.js" would name "/page.html"),
// while left encoded it names a file that cannot exist.
size_t unescape(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        int high = in[0] == '%' ? hexValue(in[1]) : -1;
        int low = high >= 0 ? hexValue(in[2]) : -1;
        if (low >= 0 && (high | low) != 0) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

}  // namespace

std::string resolveBelowRoot(const std::string& resolvedRoot, const std::string& urlPath) {
    if (resolvedRoot.empty() || urlPath.empty() || urlPath[0] != '/') return "";
    std::string resolved = realPath(resolvedRoot + urlPath);
    if (resolved.empty()) return "";
    if (resolved == resolvedRoot) return resolved;
    // A separator must follow the root: "/srv/web-old" is not inside "/srv/web".
    std::string prefix = resolvedRoot == "/" ? resolvedRoot : resolvedRoot + "/";
    return resolved.compare(0, prefix.size(), prefix) == 0 ? resolved : "";
}

std::chrono::milliseconds setRequestHeaderDeadlineForTesting(std::chrono::milliseconds deadline) {
    return std::chrono::milliseconds(header_deadline_ms.exchange(deadline.count()));
}

// Every callback runs on the serving thread.
struct HTTPServer::Handler {
    static ConnectionGuard::Connection* guarded(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<ConnectionGuard::Connection*>(info->socket_context) : nullptr;
    }

    static MHD_Result admit(void* cls, const sockaddr* /*address*/, socklen_t /*length*/) {
        return static_cast<HTTPServer*>(cls)->guard_->admit(ConnectionGuard::Clock::now()) ? MHD_YES : MHD_NO;
    }

    static void notify(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
        ConnectionGuard& guard = *static_cast<HTTPServer*>(cls)->guard_;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *context = info ? guard.opened(info->connect_fd, ConnectionGuard::Clock::now()) : nullptr;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *context) {
            guard.closed(static_cast<ConnectionGuard::Connection*>(*context));
            *context = nullptr;
        }
    }

    static void completed(void* cls, MHD_Connection* connection, void** /*request_state*/,
                          MHD_RequestTerminationCode /*code*/) {
        if (ConnectionGuard::Connection* guarded_connection = guarded(connection)) {
            static_cast<HTTPServer*>(cls)->guard_->responseDone(guarded_connection, ConnectionGuard::Clock::now());
        }
    }

    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* /*upload_data*/, size_t* /*upload_data_size*/,
                             void** /*request_state*/) {
        const HTTPServer& server = *static_cast<const HTTPServer*>(cls);
        if (ConnectionGuard::Connection* guarded_connection = guarded(connection)) {
            ConnectionGuard::headerComplete(guarded_connection);
        }
        if (strcmp(method, MHD_HTTP_METHOD_GET) != 0 && strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
            return queueEmpty(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET, HEAD");
        }
        // The URL arrives percent-decoded and without its query.
        std::string path = resolveBelowRoot(server.served_root_, url ? url : "");
        // Without blocking: opening a FIFO for reading would wait for a
        // writer and stall every request. Only regular files are served.
        int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) return queueEmpty(connection, MHD_HTTP_NOT_FOUND);

        // HEAD gets the same headers; the library sends no body for it.
        MHD_Response* response = MHD_create_response_from_fd64(static_cast<uint64_t>(info.st_size), fd);
        if (!response) {
            close(fd);
            return MHD_NO;
        }
        if (server.served_headers_) {
            for (const auto& [name, value] : server.served_headers_(path)) {
                MHD_add_response_header(response, name.c_str(), value.c_str());
            }
        }
        MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }
};

HTTPServer::HTTPServer() = default;

HTTPServer::~HTTPServer() {
    stop();
}

void HTTPServer::setPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
}

void HTTPServer::setDocumentRoot(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    document_root_ = path;
}

void HTTPServer::setListensOnAllInterfaces(bool all) {
    std::lock_guard<std::mutex> lock(mutex_);
    all_interfaces_ = all;
}

void HTTPServer::setBonjourType(const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    bonjour_type_ = type;
}

void HTTPServer::setPublishesOverBonjour(bool publish) {
    std::lock_guard<std::mutex> lock(mutex_);
    publish_ = publish;
}

void HTTPServer::setFileHeaders(FileHeaders headers) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_headers_ = std::move(headers);
}

bool HTTPServer::start(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (daemon_ && !failed_) {
        *error = "the server is running already";
        return false;
    }
    shutDown();  // what a serving thread ended by an error left
    std::string root = realPath(document_root_);
    struct stat info {};
    if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "the document root is not a folder: " + document_root_;
        return false;
    }
    int fd = openListener(all_interfaces_, port_, error);
    if (fd < 0) return false;

    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        close(fd);
        *error = std::string("cannot create an event descriptor: ") + strerror(errno);
        return false;
    }
    served_root_ = root;
    served_headers_ = file_headers_;
    guard_ = std::make_unique<ConnectionGuard>(kConnectionLimit, std::chrono::milliseconds(header_deadline_ms.load()));
    // The library runs in our own loop (serve()), so that the guard ends
    // connections on the thread that closes them. No error log: the
    // library's messages could quote a request.
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL, 0, &Handler::admit, this, &Handler::answer, this,
                               MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr,
                               MHD_OPTION_NOTIFY_CONNECTION, &Handler::notify, this, MHD_OPTION_NOTIFY_COMPLETED,
                               &Handler::completed, this, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                               MHD_OPTION_CONNECTION_LIMIT, kLibraryConnectionLimit, MHD_OPTION_END);
    if (!daemon_) {
        close(fd);
        close(wake_fd_);
        wake_fd_ = -1;
        guard_.reset();
        *error = "the HTTP library could not start";
        return false;
    }
    listening_port_ = boundPort(fd);

    // Announced before the serving thread starts, so that a thread that
    // fails at once finds the announcement to withdraw.
    if (publish_) {
        std::lock_guard<std::mutex> publisher_lock(publisher_mutex_);
        publisher_ = std::make_unique<BonjourPublisher>();
        std::string why;
        if (!publisher_->publish(bonjour_type_, listening_port_, &why)) {
            foundation::Log("-> Bonjour: the HTTP server is not announced: %s", why.c_str());
            publisher_.reset();
        }
    }
    thread_ = std::thread(&HTTPServer::serve, this);
    return true;
}

void HTTPServer::serve() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    pollfd watched[2] = {{info ? info->epoll_fd : -1, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        auto now = ConnectionGuard::Clock::now();
        auto next_deadline = guard_->endLateRequests(now);
        int64_t wait_ms = -1;
        MHD_UNSIGNED_LONG_LONG library_ms = 0;
        if (MHD_get_timeout(daemon_, &library_ms) == MHD_YES) {
            wait_ms = static_cast<int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(library_ms, INT32_MAX));
        }
        if (next_deadline != ConnectionGuard::Clock::time_point::max()) {
            // Rounded up, so that the deadline has passed on waking.
            auto until = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - now).count();
            wait_ms = wait_ms < 0 ? until : std::min<int64_t>(wait_ms, until);
        }
        int ready = poll(watched, 2, static_cast<int>(std::min<int64_t>(wait_ms, INT32_MAX)));
        if (ready < 0 && errno != EINTR) {
            // Nothing transient fails a poll of two descriptors (a descriptor
            // limit lowered below them, a bad address): it would fail again.
            // Clients are refused from now on rather than left waiting in
            // the listening socket's queue.
            foundation::Log("-> HTTP server stopped: waiting for connections failed: %s", strerror(errno));
            endService();
            failed_ = true;
            return;
        }
        if (ready > 0 && watched[1].revents != 0) return;  // stop()
        MHD_run(daemon_);
    }
}

void HTTPServer::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown();
}

void HTTPServer::endService() {
    {
        std::lock_guard<std::mutex> publisher_lock(publisher_mutex_);
        publisher_.reset();
    }
    // Closes the listening socket (ours, handed over) and every connection;
    // the guard hears of each before its socket closes.
    MHD_stop_daemon(daemon_);
}

void HTTPServer::shutDown() {
    if (daemon_) {
        uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof(one));
        thread_.join();
        // A thread ended by an error has ended the service already.
        if (!failed_) endService();
        daemon_ = nullptr;
        guard_.reset();
        close(wake_fd_);
        wake_fd_ = -1;
        failed_ = false;
    }
    listening_port_ = 0;
}

bool HTTPServer::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return daemon_ != nullptr && !failed_;
}

uint16_t HTTPServer::listeningPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_ ? 0 : listening_port_;
}

}  // namespace httpserver
