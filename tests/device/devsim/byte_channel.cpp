/*
 * Implements blocking reads and writes of one connection on top of a non-blocking socket. Each
 * call loops until done, and whenever the kernel or the TLS session would block, it polls the
 * socket together with the wake-up eventfd, so a Shutdown from another thread ends the wait with
 * false. Writers take write_mutex_ for a whole packet. Once StartTls installs the session, every
 * SSL call also briefly takes ssl_mutex_. StartTls holds both locks, write lock first, the same
 * order that WritePacket and WriteAllLocked follow.
 */
#include "devsim/byte_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace devsim {

ByteChannel::ByteChannel(android::base::unique_fd fd)
    : fd_(std::move(fd)), wake_(eventfd(0, EFD_CLOEXEC)) {
    int flags = fcntl(fd_.get(), F_GETFL);
    // If fcntl fails, the descriptor stays blocking.
    if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

ByteChannel::~ByteChannel() {
    // The socket itself is closed by fd_, which is destroyed after this body runs.
    SSL_free(ssl_);
}

bool ByteChannel::WaitReady(short events) {
    pollfd fds[2] = {{fd_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
    while (true) {
        // No timeout: only data, a socket error or the wake-up descriptor ends the wait.
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // A readable wake-up descriptor wins even when the socket is ready too, so no call
        // proceeds after Shutdown.
        if (r <= 0 || fds[1].revents != 0) return false;
        return true;  // ready, or an error that the next call reports
    }
}

bool ByteChannel::SetLowWater(size_t bytes) {
    int value = static_cast<int>(bytes);
    // With SO_RCVLOWAT set, poll reports the socket readable only once that many bytes are queued.
    return setsockopt(fd_.get(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value)) == 0;
}

bool ByteChannel::WaitForSsl(int error) {
    if (error == SSL_ERROR_WANT_READ) return WaitReady(POLLIN);
    if (error == SSL_ERROR_WANT_WRITE) return WaitReady(POLLOUT);
    return false;
}

bool ByteChannel::ReadExactly(void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        if (!ssl_) {
            // A return of 0 means end of stream and falls through to the final else, which returns
            // false.
            ssize_t r = read(fd_.get(), p, size);
            if (r > 0) {
                p += r;
                size -= static_cast<size_t>(r);
            } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
                // A large rest is waited for whole: the socket then wakes
                // this thread once, not for every segment.
                bool whole = size >= kWholeWait && SetLowWater(size);
                // Example: with 100000 bytes still missing (at least 64 KiB), the low-water mark
                // is raised to 100000 for this one wait.
                bool ready = WaitReady(POLLIN);
                // The mark is restored to 1 so that later short reads are not held back.
                if (whole) SetLowWater(1);
                if (!ready) return false;
            } else {
                return false;
            }
            continue;
        }
        // The session lock is held only for the call, never while waiting, so
        // a reader waiting for data does not hold writers up.
        int r;
        int error;
        {
            std::lock_guard<std::mutex> lock(ssl_mutex_);
            // SSL_read takes an int, so requests are capped at INT_MAX bytes per call.
            r = SSL_read(ssl_, p, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size));
            // SSL_get_error must run right after the call, under the same lock, before another
            // thread touches the session.
            error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
            // Clearing the queue keeps a stale error from being reported by a later call on this
            // thread.
            if (r <= 0) ERR_clear_error();
        }
        if (r > 0) {
            p += r;
            size -= static_cast<size_t>(r);
        } else if (!WaitForSsl(error)) {
            return false;
        }
    }
    return true;
}

// The caller must hold write_mutex_.
bool ByteChannel::WriteAllLocked(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!ssl_) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            ssize_t r = send(fd_.get(), p, size, MSG_NOSIGNAL);
            if (r > 0) {
                p += r;
                size -= static_cast<size_t>(r);
            } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!WaitReady(POLLOUT)) return false;
            } else {
                return false;
            }
            continue;
        }
        int r;
        int error;
        {
            std::lock_guard<std::mutex> lock(ssl_mutex_);
            r = SSL_write(ssl_, p, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size));
            error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
            if (r <= 0) ERR_clear_error();
        }
        if (r > 0) {
            p += r;
            size -= static_cast<size_t>(r);
        } else if (!WaitForSsl(error)) {
            return false;
        }
    }
    return true;
}

bool ByteChannel::WritePacket(const PacketHeader& header, std::string_view payload) {
    uint8_t bytes[kHeaderSize];
    EncodeHeader(header, bytes);
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (ssl_) {
        // Under TLS, header and payload go through two SSL_write calls, but write_mutex_ keeps
        // other packets out between them.
        return WriteAllLocked(bytes, sizeof(bytes)) &&
               WriteAllLocked(payload.data(), payload.size());
    }
    // Header and payload in one call: the host reads the header as soon as
    // the payload starts, with no separate small segment before it.
    iovec parts[2] = {{bytes, sizeof(bytes)},
                      {const_cast<char*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // With an empty payload only the header is sent.
    message.msg_iovlen = payload.empty() ? 1 : 2;
    while (true) {
        ssize_t r = sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitReady(POLLOUT)) return false;
            continue;
        }
        if (r < 0) return false;
        size_t done = static_cast<size_t>(r);
        // After a partial send, whole parts are dropped and the first remaining part is advanced.
        // Example: if the header plus 100 payload bytes went out, the header part is dropped and
        // the payload part starts 100 bytes further on.
        while (message.msg_iovlen > 0 && done >= message.msg_iov[0].iov_len) {
            done -= message.msg_iov[0].iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen == 0) return true;
        message.msg_iov[0].iov_base = static_cast<char*>(message.msg_iov[0].iov_base) + done;
        message.msg_iov[0].iov_len -= done;
    }
}

bool ByteChannel::WriteRaw(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return WriteAllLocked(bytes.data(), bytes.size());
}

bool ByteChannel::StartTls(SSL* ssl, std::string* error) {
    std::lock_guard<std::mutex> write_lock(write_mutex_);
    // Taking both locks stops any packet write or SSL call while the handshake drives the socket.
    std::lock_guard<std::mutex> lock(ssl_mutex_);
    if (!SSL_set_fd(ssl, fd_.get())) {
        // ssl is freed on every failure path, because the channel owns it whatever the outcome.
        SSL_free(ssl);
        *error = "cannot attach the socket to the TLS session";
        return false;
    }
    // The device takes the server side of the handshake.
    SSL_set_accept_state(ssl);
    while (true) {
        int r = SSL_do_handshake(ssl);
        if (r == 1) break;
        int ssl_error = SSL_get_error(ssl, r);
        if ((ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) &&
            WaitForSsl(ssl_error)) {
            continue;
        }
        // The last queued error usually names the actual cause; without one a generic message is
        // used.
        const char* reason = ERR_reason_error_string(ERR_peek_last_error());
        *error = reason ? reason : "handshake failed";
        ERR_clear_error();
        SSL_free(ssl);
        return false;
    }
    // ssl_ is set only after a completed handshake, so reads and writes switch to the TLS path
    // from this point on.
    ssl_ = ssl;
    return true;
}

void ByteChannel::Shutdown() {
    uint64_t one = 1;
    // Nothing ever reads the eventfd, so it stays readable and every later WaitReady returns
    // false.
    if (write(wake_.get(), &one, sizeof(one)) < 0) {
        // Only a full counter fails, and then the descriptor is readable already.
    }
    // Also makes pending and later socket reads see end of stream and sends fail.
    shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace devsim
