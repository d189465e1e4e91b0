#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace httpserver {

class BonjourPublisher;
class ConnectionGuard;

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// A static-file HTTP server: GET and HEAD of regular files under the
// document root; every other method is refused (405). A missing file, a
// folder, or a path that leads out of the root (through "..", percent-encoded
// dots or a symbolic link) is answered 404 with an empty body. Responses
// carry no Content-Type of their own: whatever the file-headers function
// gives for the file is added.
//
// By default it listens on 127.0.0.1 only and announces nothing; listening
// on every interface and Bonjour announcing are separate opt-ins.
//
// Slow clients cannot hold it: a request's header must be in within 10 s
// of the connection's accept (or of the previous response on a kept-alive
// connection) however slowly it trickles, and a connection idle for 10 s is
// closed. At the limit of 200 connections a new one takes the place of the
// oldest one still waiting for its header; when every one is busy with a
// request, it takes the place of the one whose request started longest ago,
// once that is 10 s or more (a client reading its response a byte at a time
// is never idle); else it is turned away.
//
// Should waiting for connections fail for good, the serving thread says so
// in the log, withdraws its announcement and closes the listening socket
// and every connection; the server then reports itself stopped and can be
// started again.
//
// Request lines are never logged: a page's query may carry a password.
class HTTPServer {
  public:
    // Extra headers for a file response, given the file's resolved path.
    using FileHeaders = std::function<HTTPHeaders(const std::string& filePath)>;

    HTTPServer();
    ~HTTPServer();  // stops
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Configuration; takes effect at the next start().
    void setPort(uint16_t port);  // 0: any free port (see listeningPort())
    void setDocumentRoot(const std::string& path);
    void setListensOnAllInterfaces(bool all);
    void setBonjourType(const std::string& type);  // such as "_http._tcp."
    void setPublishesOverBonjour(bool publish);
    void setFileHeaders(FileHeaders headers);

    // Binds and starts serving on threads of its own. Fails with a readable
    // error when running already, when the root is not a folder or when the
    // address cannot be bound. A failed Bonjour announcement is logged only.
    bool start(std::string* error);
    // Closes the listening socket and every connection; the port is free
    // when it returns. Safe to call when not running.
    void stop();

    bool isRunning() const;  // false once the serving thread stopped on an error
    uint16_t listeningPort() const;  // 0 when not running

  private:
    struct Handler;  // the library's callbacks
    friend struct Handler;

    void serve();  // the serving thread's loop
    void shutDown();  // stop() with the lock held
    // Withdraws the announcement and stops the library: the serving thread
    // when it fails, or stop() once that thread has ended.
    void endService();

    mutable std::mutex mutex_;  // guards everything below against start/stop from other threads
    uint16_t port_ = 0;
    std::string document_root_;
    bool all_interfaces_ = false;
    std::string bonjour_type_;
    bool publish_ = false;
    FileHeaders file_headers_;

    // Fixed while running; read by the serving threads without the lock.
    std::string served_root_;  // resolved, without a trailing "/" (except "/")
    FileHeaders served_headers_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t listening_port_ = 0;
    // Used by the serving thread only (and by stop() once it has ended).
    std::unique_ptr<ConnectionGuard> guard_;
    std::thread thread_;
    int wake_fd_ = -1;  // written by stop() to end the serving thread
    // Set by the serving thread once it closed everything after an error.
    std::atomic<bool> failed_{false};
    // Its own lock: the serving thread withdraws the announcement after an
    // error while stop() may hold mutex_ waiting for that thread.
    std::mutex publisher_mutex_;
    std::unique_ptr<BonjourPublisher> publisher_;
};

// For tests: the time a request's header has from the accept (10 s when
// not set), for servers started from then on. Returns the one it replaces.
std::chrono::milliseconds setRequestHeaderDeadlineForTesting(std::chrono::milliseconds deadline);

// The resolved path of `urlPath` (decoded, starting with "/") below
// `resolvedRoot`, or "" when it does not exist or lies outside the root:
// the result is the root itself or starts with the root and "/".
std::string resolveBelowRoot(const std::string& resolvedRoot, const std::string& urlPath);

}  // namespace httpserver
