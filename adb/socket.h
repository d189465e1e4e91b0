#pragma once

// Stream ends inside the server. Every adb stream joins two `asocket`s that
// point at each other as peers and pass data through four operations held in
// the record. A local socket wraps a descriptor watched by the event loop; a
// remote socket stands for the device's end and turns its operations into
// packets on its transport. The smart socket and the device tracker reuse the
// record with operations of their own.
//
// Everything here runs on the event-loop thread.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <android-base/unique_fd.h>

#include "adb/types.h"

struct atransport;
struct fdevent;

// A plain record: its behaviour lives in the function pointers, so kinds are
// told apart by the operations they hold.
struct asocket {
    // Local: 1 or more, unique among live local sockets. Remote: the device's
    // id for the stream (never 0). Smart socket: 0.
    unsigned id = 0;

    // Set when a local socket was closed while data was still queued.
    int is_closing = 0;

    // Set when writing write_queue to the descriptor failed (not EAGAIN).
    bool write_failed = false;

    // A local socket's peer was told to wait (enqueue gave 1) and gets its
    // `ready` once the queue has been written.
    bool peer_waits_for_ready = false;

    // A local socket's peer asked it to wait (its enqueue gave 1). Meanwhile
    // the socket reads one payload ahead and holds it until the peer's
    // `ready`, or until the end of input, which sends everything at once.
    bool peer_busy = false;
    Block held_input;

    asocket* peer = nullptr;

    // The event-loop record of a local socket, which owns its descriptor.
    fdevent* fde = nullptr;
    int fd = -1;

    // Data given to the socket and not yet written to its descriptor.
    IOVector write_queue;

    // The smart socket's request bytes received so far.
    std::string request_buffer;

    // Take data. 0: accepted, send more; 1: accepted, wait for `ready`;
    // -1: the socket is gone (the smart socket takes its peer with it).
    int (*enqueue)(asocket* s, Block data) = nullptr;

    // The peer may call `enqueue` again.
    void (*ready)(asocket* s) = nullptr;

    // Called by the peer just before it calls `close`, while the link stands.
    void (*shutdown)(asocket* s) = nullptr;

    // The peer has gone: the socket frees itself.
    void (*close)(asocket* s) = nullptr;

    atransport* transport = nullptr;

    // The largest payload this socket may hand its peer: MAX_PACKET_PAYLOAD,
    // lowered to its own transport's and its peer's transport's max_payload.
    size_t get_max_payload() const;
};

// Creating and finding stream ends.

// A new local socket on the descriptor, with the next id, watched by the
// event loop with no events enabled (reading starts at the first `ready`).
asocket* make_local_socket(android::base::unique_fd fd);

// The live local socket with this id, provided peer_id is 0 or equals its
// peer's id. Sockets that are closing (draining their queue) are not found.
asocket* lookup_local_socket(unsigned id, unsigned peer_id);

// Closes every live local socket that belongs to t, directly or through its peer.
void close_transport_sockets(atransport* t);

// The device's end of a stream: `id` is the device's id for it (0 is fatal).
asocket* make_remote_socket(unsigned id, atransport* t);

// Sends A_OPEN for the local socket `s` to s->transport. A destination that
// does not fit the socket's maximum payload is refused by closing `s`.
void connect_to_remote(asocket* s, std::string_view destination);

// The local socket operations, installed again by parties that borrow a
// client's local socket for a while (the smart socket).
int local_socket_enqueue(asocket* s, Block data);
void local_socket_ready(asocket* s);

// Takes a device's payload that the caller has already acknowledged. The peer
// gets no `ready` for it, even when the write has to wait. Gives -1 when the
// socket is gone, else 0.
int local_socket_enqueue_acknowledged(asocket* s, Block data);
void local_socket_close(asocket* s);

// The remote socket operations.
int remote_socket_enqueue(asocket* s, Block data);
void remote_socket_ready(asocket* s);
void remote_socket_shutdown(asocket* s);
void remote_socket_close(asocket* s);

// System-call wrappers.
ssize_t adb_writev(android::base::borrowed_fd fd, const iovec* iov, int iovcnt);
ssize_t adb_read(android::base::borrowed_fd fd, void* buf, size_t len);

// The process-wide local-socket lists and their lock. They outlive server
// restarts, and so does the id counter.
extern std::recursive_mutex& socket_list_lock;

// Server restart: forgets every local socket of the previous server (and
// every connect still pending for a device's open), and the
// remote and smart sockets linked to them, without touching their event-loop
// records (the old loop's context closes those descriptors). Only the id
// counter carries on. Call once the old event loop has stopped running.
void discard_local_sockets_of_old_server();

// For tests: the number of live local sockets and of those draining their queue.
size_t local_socket_count();
size_t closing_local_socket_count();
