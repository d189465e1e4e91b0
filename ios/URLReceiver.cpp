/*
 * Lets a second launch hand a URL to the running instance over a Unix socket, checking each
 * connection's user before handling the URL. start creates a private folder and refuses if another
 * live receiver answers on the path. It binds and listens, then runs serve on a thread that
 * accepts one connection at a time. answer reads the whole URL until the sender ends its side,
 * accepts only the app's own scheme, calls the handler and replies with one "OK" or "ERR …" line.
 * sendURLToRunningApp is the sending side; stop wakes the thread through an eventfd, joins it and
 * removes the socket.
 */
#include "URLReceiver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "Foundation/Log.h"
#include "Foundation/Paths.h"
#include "Foundation/URL.h"

namespace {

// A URL longer than this is refused with "ERR no complete URL".
constexpr size_t kMaxURLLength = 64 * 1024;
// Connections are answered one by one, so this per-read wait also bounds how long a silent client
// holds up the next one.
constexpr int kClientTimeoutMs = 5000;

// Out of descriptors (or memory), a failed accept leaves the connection
// queued and the socket readable: the receiver waits before it tries again.
constexpr int kFirstAcceptBackoffMs = 50;
// The pause doubles on each further failure: 50, 100, 200, 400, 800, then stays at 1000 ms.
constexpr int kLongestAcceptBackoffMs = 1000;

// Only running out of descriptors or memory leads to a pause. Any other accept error is retried at
// once.
bool acceptNeedsBackoff(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// For example, "a/b/c" gives "a/b", a path without a slash gives ".", and "/x" gives an empty
// text.
std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool makeAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so the path has to be shorter than the buffer.
    // The copy includes that NUL.
    if (path.size() >= sizeof(address->sun_path)) {
        *error = "the socket path is too long: " + path;
        return false;
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Creates the folder (0700) when missing; refuses one that is a link, not
// the user's, or open to others.
bool ensurePrivateFolder(const std::string& folder, std::string* error) {
    std::string parent = parentFolder(folder);
    // The parent is created only if missing, and any failure is ignored. Only one level is made,
    // so a missing grandparent makes the next mkdir fail.
    mkdir(parent.c_str(), 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + folder + ": " + strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a link to a folder is not S_ISDIR and is refused.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        *error = folder + " is not a folder of this user";
        return false;
    }
    // Any group or other permission bit refuses the folder. For example, mode 0755 produces the
    // message "(mode 0755)".
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", info.st_mode & 0777);
        *error = folder + " is open to other users (mode " + mode + ")";
        return false;
    }
    return true;
}

int connectTo(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!makeAddress(path, &address, error)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot create a socket: ") + strerror(errno);
        return -1;
    }
    // On a failed connect, the error holds only the system's reason; callers add the path around
    // it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        // MSG_NOSIGNAL makes a peer that has gone away return an error instead of raising SIGPIPE.
        // Partial sends loop until everything is out.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer ends its side, up to `limit` bytes, waiting at most
// kClientTimeoutMs for each part; false on a timeout, an error or too much.
bool readToEnd(int fd, size_t limit, std::string* text) {
    char buffer[4096];
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        int ready = poll(&readable, 1, kClientTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A zero-length read means the peer ended its side; that is the only way to get true.
        if (n == 0) return true;
        text->append(buffer, static_cast<size_t>(n));
        // The limit is checked after each append. A text of exactly `limit` bytes passes, and at
        // most one extra buffer is read before refusing.
        if (text->size() > limit) return false;
    }
}

}  // namespace

std::string urlSocketPath() {
    return foundation::Paths::dataRoot() + "/Library/Sockets/url.sock";
}

bool isOwnSchemeURL(const std::string& text) {
    std::optional<foundation::URL> url = foundation::URL::parse(text);
    // True only when the text parses as a URL and its scheme equals this exact text.
    return url && url->scheme() == "vistle2";
}

namespace {

// The port digits of the URL's authority ("scheme://[user@]host[:port]..."),
// empty when there are none.
std::string authorityPortDigits(const std::string& text) {
    size_t start = text.find("://");
    if (start == std::string::npos) return "";
    start += 3;
    size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) return "";
    // An unbracketed host starts the colon search at 0. An unclosed '[' gives no port.
    size_t host_end = authority[0] == '[' ? authority.find(']') : 0;
    if (host_end == std::string::npos) return "";
    size_t colon = authority.find(':', host_end);
    if (colon == std::string::npos) return "";
    std::string digits = authority.substr(colon + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return "";
    return digits;
}

}  // namespace

std::string ownSchemeURLRefusal(const std::string& text) {
    if (isOwnSchemeURL(text)) return "";
    // A prefix test: rfind starting at position 0 matches only at the start.
    if (text.rfind("vistle2:", 0) == 0) {
        std::string digits = authorityPortDigits(text);
        size_t first = digits.find_first_not_of('0');
        if (first != std::string::npos && (digits.size() - first > 5 || std::stol(digits.substr(first)) > 65535)) {
            // Not echoed in full: the rest of a URL may carry a password.
            std::string shown = digits.size() - first > 10 ? digits.substr(first, 10) + "..." : digits.substr(first);
            return "the port " + shown + " is out of range (0-65535)";
        }
        return "this vistle2: URL cannot be read";
    }
    return "takes only vistle2: URLs";
}

URLReceiver::~URLReceiver() {
    // Stopping here means the thread never outlives the receiver it uses.
    stop();
}

bool URLReceiver::start(const std::string& socketPath, Handler handler, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // listener_ is set only after every step succeeds, so a non-negative value means fully
    // started.
    if (listener_ >= 0) {
        *error = "already receiving";
        return false;
    }
    if (!ensurePrivateFolder(parentFolder(socketPath), error)) return false;
    sockaddr_un address;
    if (!makeAddress(socketPath, &address, error)) return false;

    struct stat info {};
    // When something answers at the path, another receiver is live and the path is left untouched.
    // A non-socket file is refused. Only a socket that nobody answers on is removed.
    if (lstat(socketPath.c_str(), &info) == 0) {
        std::string ignored;
        int other = connectTo(socketPath, &ignored);
        if (other >= 0) {
            close(other);
            *error = "another app receives URLs on " + socketPath;
            return false;
        }
        if (!S_ISSOCK(info.st_mode)) {
            *error = socketPath + " is in the way";
            return false;
        }
        unlink(socketPath.c_str());  // left behind by an app that ended
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod to 0600 right after bind limits who can connect, before listen opens the socket to
    // connections.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        *error = "cannot listen on " + socketPath + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        *error = std::string("cannot create an eventfd: ") + strerror(errno);
        close(fd);
        unlink(socketPath.c_str());
        return false;
    }
    listener_ = fd;
    path_ = socketPath;
    handler_ = std::move(handler);
    // The thread starts last, after all the fields serve reads have been set.
    thread_ = std::thread(&URLReceiver::serve, this);
    return true;
}

void URLReceiver::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ < 0) return;
    uint64_t one = 1;
    // A nonzero eventfd count makes serve's poll return, so join does not wait forever. join also
    // waits for any answer in progress, handler included.
    ssize_t written = write(wake_, &one, sizeof(one));
    (void)written;
    thread_.join();
    // Closing after the join means the thread never polls a closed descriptor.
    close(listener_);
    close(wake_);
    listener_ = wake_ = -1;
    unlink(path_.c_str());
}

void URLReceiver::serve() {
    int backoffMs = 0;
    for (;;) {
        // While backing off only a stop is watched, for the pause's length.
        pollfd fds[2] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        // Without a pause, both descriptors are watched with no timeout. During a pause, only the
        // stop descriptor is watched, for the pause's length.
        int ready = poll(fds, backoffMs > 0 ? 1 : 2, backoffMs > 0 ? backoffMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop descriptor is checked first, so a stop wins over pending connections.
        if (fds[0].revents) return;
        // A zero result means the pause has ended, and accept is retried even though the listener
        // was not polled.
        if (ready == 0 || fds[1].revents) {
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (!acceptNeedsBackoff(errno)) {
                    backoffMs = 0;
                } else if (backoffMs == 0) {
                    foundation::Log("-> The URL receiver is out of descriptors; it waits before "
                                    "taking connections again");
                    backoffMs = kFirstAcceptBackoffMs;
                } else {
                    backoffMs = std::min(backoffMs * 2, kLongestAcceptBackoffMs);
                }
                continue;
            }
            // One success ends the pause. Each connection is answered and closed before the next
            // accept.
            backoffMs = 0;
            answer(connection);
            close(connection);
        }
    }
}

void URLReceiver::answer(int connection) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED gives the connecting process's user; another user is refused before anything is
    // read.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        writeAll(connection, "ERR not the app's user\n");
        return;
    }
    std::string url;
    if (!readToEnd(connection, kMaxURLLength, &url)) {
        writeAll(connection, "ERR no complete URL\n");
        return;
    }
    if (!isOwnSchemeURL(url)) {
        foundation::Log("-> A URL that is not the app's own scheme was refused");
        writeAll(connection, "ERR not a vistle2 URL\n");
        return;
    }
    // The handler runs on the receiver thread, and "OK" is sent only after it returns.
    handler_(url);
    writeAll(connection, "OK\n");
}

bool sendURLToRunningApp(const std::string& socketPath, const std::string& url, std::string* error) {
    std::string why;
    int fd = connectTo(socketPath, &why);
    if (fd < 0) {
        *error = "no running app answers on " + socketPath + " (" + why + ")";
        return false;
    }
    std::string reply;
    // Shutting down the write side lets the receiver's readToEnd see the end of the URL. The reply
    // is then read until the receiver closes.
    bool sent = writeAll(fd, url) && shutdown(fd, SHUT_WR) == 0 && readToEnd(fd, 1024, &reply);
    close(fd);
    if (!sent) {
        *error = "the running app did not answer";
        return false;
    }
    if (reply != "OK\n") {
        *error = reply.rfind("ERR ", 0) == 0 ? reply.substr(4, reply.size() - 5) : "unexpected answer";
        return false;
    }
    return true;
}
