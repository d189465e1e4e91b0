#include "adb/socket.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_trace.h"
#include "adb/fdevent/fdevent.h"
#include "adb/packet.h"
#include "adb/service_connect.h"
#include "adb/socket_spec.h"
#include "adb/sysdeps/socket_helpers.h"
#include "adb/transport.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// The result of writing a local socket's queue.
enum FlushOutcome {
    kSocketDestroyed = 0,
    kWriteBlocked = 1,
    kQueueDrained = 2,
};

// Created once and never destroyed: the lists outlive every server restart
// and may be reached from other static destructors at exit.
std::recursive_mutex& list_lock() {
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

// Every live local socket, in order of creation.
std::vector<asocket*>& socket_list() {
    static auto* list = new std::vector<asocket*>();
    return *list;
}

// Local sockets closed while data was still queued; they drain, then go.
std::vector<asocket*>& socket_closing_list() {
    static auto* list = new std::vector<asocket*>();
    return *list;
}

unsigned next_local_socket_id = 1;  // guarded by list_lock()

constexpr auto kDrainTime = std::chrono::seconds(1);

void add_local_socket(asocket* s) {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    s->id = next_local_socket_id++;
    if (next_local_socket_id == 0) {
        LOG(FATAL) << "local socket id overflow";
    }
    socket_list().push_back(s);
}

void erase_from(std::vector<asocket*>& list, asocket* s) {
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
}

void unlink_local_socket(asocket* s) {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    erase_from(socket_list(), s);
    erase_from(socket_closing_list(), s);
}

void local_socket_flush_timeout(fdevent* fde, unsigned events, void* arg) {
    auto* start = static_cast<std::chrono::steady_clock::time_point*>(arg);
    if (events & FDE_READ) {
        // Bounded, so that a peer that keeps sending cannot hold the loop.
        char buf[1024];
        ssize_t rc = 0;
        for (int i = 0; i < 256; ++i) {
            rc = adb_read(fde->fd.get(), buf, sizeof(buf));
            if (rc <= 0) break;
        }
        if (rc > 0 || (rc == -1 && errno == EAGAIN)) {
            if (std::chrono::steady_clock::now() - *start <= kDrainTime) {
                return;
            }
            LOG(WARNING) << "timeout expired while flushing socket, closing";
        }
    } else if (events & FDE_TIMEOUT) {
        LOG(WARNING) << "timeout expired while flushing socket, closing";
    }
    fdevent_release_unchecked(fde);
    delete start;
}

// Shuts the descriptor down for writing, so the other end reads end of
// stream, and closes it once the other end has closed too, or after a second.
void drain_and_close_fd(unique_fd fd) {
    ::shutdown(fd.get(), SHUT_WR);
    auto* start = new std::chrono::steady_clock::time_point(std::chrono::steady_clock::now());
    fdevent* fde = fdevent_watch_fde(fd.release(), local_socket_flush_timeout, start);
    fdevent_enable(fde, FDE_READ);
    fdevent_set_deadline(fde, std::chrono::duration_cast<std::chrono::milliseconds>(kDrainTime));
}

void local_socket_destroy(asocket* s) {
    D_TRACE(SOCKETS) << StringPrintf("LS(%d): destroying fde.fd=%d", s->id,
                                     s->fde ? s->fde->fd.get() : -1);
    drain_and_close_fd(fdevent_release(s->fde));
    s->fde = nullptr;
    unlink_local_socket(s);
    delete s;
}

FlushOutcome flush_local_socket(asocket* s) {
    if (!s->write_queue.empty()) {
        std::vector<iovec> iov = s->write_queue.to_iovec_list();
        int count = static_cast<int>(std::min<size_t>(iov.size(), IOV_MAX));
        ssize_t rc = adb_writev(s->fd, iov.data(), count);
        if (rc > 0 && static_cast<size_t>(rc) == s->write_queue.size()) {
            s->write_queue.clear();
        } else if (rc > 0) {
            s->write_queue.discard_front(static_cast<size_t>(rc));
            fdevent_enable(s->fde, FDE_WRITE);
            return kWriteBlocked;
        } else if (rc == -1 && errno == EAGAIN) {
            fdevent_enable(s->fde, FDE_WRITE);
            return kWriteBlocked;
        } else {
            // The queue stays; the socket may still read, and its next close
            // destroys it without waiting.
            s->write_failed = true;
        }
    }

    if (s->is_closing) {
        s->close(s);
        return kSocketDestroyed;
    }
    fdevent_disable(s->fde, FDE_WRITE);
    return kQueueDrained;
}

// Reads what the descriptor has (up to one payload) for the peer. False when
// the socket no longer exists.
// Gives the peer the payload read ahead, if any. False when the peer has
// closed this socket.
bool give_held_input_to_peer(asocket* s) {
    if (s->held_input.empty() || !s->peer) return true;
    Block held = std::move(s->held_input);
    s->held_input.clear();
    int rc = s->peer->enqueue(s->peer, std::move(held));
    if (rc > 0) s->peer_busy = true;
    return rc >= 0;
}

bool forward_local_socket_input(asocket* s) {
    // With a payload held, reading is off: only an error or hang-up gets
    // here. The input is ending, and what is held goes before what follows.
    if (!give_held_input_to_peer(s)) return false;

    const size_t max_payload = s->get_max_payload();
    Block block(max_payload);
    size_t avail = max_payload;
    bool is_eof = false;
    ssize_t r = 0;
    while (avail > 0) {
        r = adb_read(s->fd, block.data() + (max_payload - avail), avail);
        D_TRACE(SOCKETS) << StringPrintf(
                "LS(%d): post adb_read(fd=%d,...) r=%d (errno=%d) avail=%zu", s->id, s->fd,
                static_cast<int>(r), r < 0 ? errno : 0, avail);
        if (r == -1 && errno == EAGAIN) break;
        if (r > 0) {
            avail -= static_cast<size_t>(r);
            continue;
        }
        is_eof = true;
        break;
    }
    D_TRACE(SOCKETS) << StringPrintf("LS(%d): fd=%d post avail loop. r=%d is_eof=%d forced_eof=%d",
                                     s->id, s->fd, static_cast<int>(r), is_eof,
                                     s->fde->force_eof);

    if (s->peer_busy && !is_eof) {
        if (avail == max_payload) return true;
        // Read ahead: it waits for the peer's ready.
        block.resize(max_payload - avail);
        s->held_input = std::move(block);
        fdevent_disable(s->fde, FDE_READ);
        return true;
    }

    if (avail != max_payload && s->peer) {
        block.resize(max_payload - avail);
        unsigned saved_id = s->id;
        int saved_fd = s->fd;
        int rc = s->peer->enqueue(s->peer, std::move(block));
        D_TRACE(SOCKETS) << StringPrintf("LS(%u): fd=%d post peer->enqueue(). r=%d", saved_id,
                                         saved_fd, rc);
        if (rc < 0) {
            // The peer has closed this socket.
            return false;
        }
        if (rc > 0 && s->peer) {
            // Reading the next payload while the peer is busy takes its
            // time off the path of the stream.
            s->peer_busy = true;
        } else if (rc > 0) {
            // The peer went (a request hands the socket over); nothing is
            // read until the next one is ready.
            fdevent_disable(s->fde, FDE_READ);
        }
    }

    if (is_eof) {
        D_TRACE(SOCKETS) << StringPrintf(" closing because is_eof=%d r=%d s->fde.force_eof=%d",
                                         is_eof, static_cast<int>(r), s->fde->force_eof);
        s->close(s);
        return false;
    }
    return true;
}

// Gives the peer what was read while it was busy, then reads on.
void hand_over_held_input(unsigned id) {
    asocket* s = lookup_local_socket(id, 0);
    if (s == nullptr || s->peer_busy) return;
    if (give_held_input_to_peer(s)) fdevent_enable(s->fde, FDE_READ);
}

void local_socket_event(int fd, unsigned events, void* arg) {
    auto* s = static_cast<asocket*>(arg);
    D_TRACE(SOCKETS) << StringPrintf("LS(%d): event_func(fd=%d(==%d), ev=%04x)", s->id, s->fd,
                                     fd, events);
    if (events & FDE_WRITE) {
        FlushOutcome outcome = flush_local_socket(s);
        if (outcome == kSocketDestroyed) return;
        if (outcome == kQueueDrained && s->peer_waits_for_ready) {
            s->peer_waits_for_ready = false;
            if (s->peer) s->peer->ready(s->peer);
        }
    }
    if (events & FDE_READ) {
        if (!forward_local_socket_input(s)) return;
    }
    if (events & FDE_ERROR) {
        // Met by the next read or write.
        D_TRACE(SOCKETS) << StringPrintf("LS(%d): FDE_ERROR (fd=%d)", s->id, s->fd);
    }
}

}  // namespace

std::recursive_mutex& socket_list_lock = list_lock();

size_t asocket::get_max_payload() const {
    size_t max_payload = MAX_PACKET_PAYLOAD;
    if (transport) {
        max_payload = std::min(max_payload, static_cast<size_t>(transport->max_payload));
    }
    if (peer && peer->transport) {
        max_payload = std::min(max_payload, static_cast<size_t>(peer->transport->max_payload));
    }
    return max_payload;
}

ssize_t adb_writev(android::base::borrowed_fd fd, const iovec* iov, int iovcnt) {
    return ::writev(fd.get(), iov, iovcnt);
}

ssize_t adb_read(android::base::borrowed_fd fd, void* buf, size_t len) {
    ssize_t rc;
    do {
        rc = ::read(fd.get(), buf, len);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

int local_socket_enqueue(asocket* s, Block data) {
    D_TRACE(SOCKETS) << StringPrintf("LS(%d): enqueue %zu", s->id, data.size());
    // Data for a descriptor that can no longer be written would only pile up.
    if (!s->write_failed) {
        s->write_queue.append(std::move(data));
    }
    switch (flush_local_socket(s)) {
        case kSocketDestroyed:
            return -1;
        case kWriteBlocked:
            s->peer_waits_for_ready = true;
            return 1;
        case kQueueDrained:
            return 0;
    }
    return 0;
}

int local_socket_enqueue_acknowledged(asocket* s, Block data) {
    // An acknowledgement owed for an earlier payload stays owed.
    bool owed = s->peer_waits_for_ready;
    int rc = local_socket_enqueue(s, std::move(data));
    if (rc < 0) return rc;
    s->peer_waits_for_ready = owed;
    return 0;
}

void local_socket_ready(asocket* s) {
    s->peer_busy = false;
    if (s->held_input.empty()) {
        fdevent_enable(s->fde, FDE_READ);
        return;
    }
    // Not from inside the peer's call: handing over may close both sockets.
    unsigned id = s->id;
    fdevent_post_to_loop([id] { hand_over_held_input(id); });
}

void local_socket_close(asocket* s) {
    D_TRACE(SOCKETS) << StringPrintf("entered local_socket_close. LS(%d) fd=%d", s->id, s->fd);
    std::lock_guard<std::recursive_mutex> lock(list_lock());

    if (asocket* peer = s->peer) {
        D_TRACE(SOCKETS) << StringPrintf("LS(%d): closing peer. peer->id=%d peer->fd=%d", s->id,
                                         peer->id, peer->fd);
        // A remote peer takes the local id for its A_CLSE from the link.
        if (peer->shutdown) {
            peer->shutdown(peer);
        }
        peer->peer = nullptr;
        peer->close(peer);
        s->peer = nullptr;
    }

    if (s->is_closing || s->write_failed || s->write_queue.empty()) {
        unsigned id = s->id;
        local_socket_destroy(s);
        D_TRACE(SOCKETS) << StringPrintf("LS(%d): closed", id);
        return;
    }

    D_TRACE(SOCKETS) << StringPrintf("LS(%d): closing", s->id);
    s->is_closing = 1;
    fdevent_disable(s->fde, FDE_READ);
    unlink_local_socket(s);
    D_TRACE(SOCKETS) << StringPrintf("LS(%d): put on socket_closing_list fd=%d", s->id, s->fd);
    CHECK(s->fde->state & FDE_WRITE);
    socket_closing_list().push_back(s);
}

asocket* make_local_socket(unique_fd fd) {
    auto* s = new asocket();
    s->fd = fd.get();
    s->enqueue = local_socket_enqueue;
    s->ready = local_socket_ready;
    s->shutdown = nullptr;
    s->close = local_socket_close;
    add_local_socket(s);
    s->fde = fdevent_watch_fd(fd.release(), local_socket_event, s);
    D_TRACE(SOCKETS) << StringPrintf("LS(%d): created (fd=%d)", s->id, s->fd);
    return s;
}

asocket* lookup_local_socket(unsigned id, unsigned peer_id) {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    for (asocket* s : socket_list()) {
        if (s->id != id) continue;
        if (peer_id == 0 || (s->peer && s->peer->id == peer_id)) {
            return s;
        }
        return nullptr;
    }
    return nullptr;
}

void close_transport_sockets(atransport* t) {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    bool closed_one = true;
    while (closed_one) {
        closed_one = false;
        for (asocket* s : socket_list()) {
            if (s->transport == t || (s->peer && s->peer->transport == t)) {
                s->close(s);
                closed_one = true;
                break;
            }
        }
    }
}

void discard_local_sockets_of_old_server() {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    std::vector<asocket*> old;
    old.swap(socket_list());
    old.insert(old.end(), socket_closing_list().begin(), socket_closing_list().end());
    socket_closing_list().clear();
    forget_service_connects_of_old_server();
    const std::unordered_set<asocket*> old_locals(old.begin(), old.end());
    for (asocket* s : old) {
        if (asocket* peer = s->peer) {
            peer->peer = nullptr;
            s->peer = nullptr;
            // A remote, smart or tracker peer frees itself; with the link cut
            // it touches nothing of this socket and sends nothing. A local
            // peer (a service's end) is one of the old sockets: closing it
            // would release its event from the new context; it is deleted in
            // its own turn.
            if (old_locals.count(peer) == 0) peer->close(peer);
        }
        // s->fde belonged to the old context, which closes the descriptor.
        delete s;
    }
}

size_t local_socket_count() {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    return socket_list().size();
}

size_t closing_local_socket_count() {
    std::lock_guard<std::recursive_mutex> lock(list_lock());
    return socket_closing_list().size();
}
