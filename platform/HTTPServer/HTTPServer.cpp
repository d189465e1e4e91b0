#include "HTTPServer/HTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/Log.h"
#include "HTTPServer/BonjourPublisher.h"

namespace httpserver {

namespace {

// A connection that sends nothing for this long is closed, so that idle or
// half-sent requests cannot hold the server's descriptors for good.
constexpr unsigned int kConnectionTimeoutSeconds = 10;
// Connections served at once; the library closes any beyond this at once,
// and the descriptors left stay far below the process's limit.
constexpr unsigned int kConnectionLimit = 200;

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

struct HTTPServer::Handler {
    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* /*upload_data*/, size_t* /*upload_data_size*/,
                             void** /*request_state*/) {
        const HTTPServer& server = *static_cast<const HTTPServer*>(cls);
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
    if (daemon_) {
        *error = "the server is running already";
        return false;
    }
    std::string root = realPath(document_root_);
    struct stat info {};
    if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "the document root is not a folder: " + document_root_;
        return false;
    }
    int fd = openListener(all_interfaces_, port_, error);
    if (fd < 0) return false;

    served_root_ = root;
    served_headers_ = file_headers_;
    // No error log: the library's messages could quote a request.
    daemon_ = MHD_start_daemon(MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC, 0, nullptr, nullptr,
                               &Handler::answer, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_UNESCAPE_CALLBACK,
                               &unescape, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                               MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_END);
    if (!daemon_) {
        close(fd);
        *error = "the HTTP library could not start";
        return false;
    }
    listening_port_ = boundPort(fd);

    if (publish_) {
        publisher_ = std::make_unique<BonjourPublisher>();
        std::string why;
        if (!publisher_->publish(bonjour_type_, listening_port_, &why)) {
            foundation::Log("-> Bonjour: the HTTP server is not announced: %s", why.c_str());
            publisher_.reset();
        }
    }
    return true;
}

void HTTPServer::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    publisher_.reset();
    if (daemon_) {
        // Closes the listening socket (ours, handed over) and every connection.
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    listening_port_ = 0;
}

bool HTTPServer::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return daemon_ != nullptr;
}

uint16_t HTTPServer::listeningPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listening_port_;
}

}  // namespace httpserver
