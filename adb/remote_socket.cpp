// The device's end of a stream: its operations become packets on its transport.

#include <string.h>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_trace.h"
#include "adb/packet.h"
#include "adb/packet_path.h"
#include "adb/reverse_tunnels.h"
#include "adb/socket.h"
#include "adb/transport.h"

using android::base::StringPrintf;

namespace {

// Gives -1 when the socket has no peer, so the trace lines can still be built after a close has
// detached the peer.
int peer_fd(const asocket* s) {
    return s->peer ? s->peer->fd : -1;
}

// Sends a packet with no payload: arg0 is the id of the other end (the caller passes it), and arg1
// is this socket's id.
void send_stream_packet(asocket* s, uint32_t command, uint32_t arg0) {
    apacket* p = alloc_apacket();
    p->msg.command = command;
    p->msg.arg0 = arg0;
    p->msg.arg1 = s->id;
    send_apacket(p, s->transport);
}

}  // namespace

// Sends data as one A_WRTE packet, with arg0 set to the peer's id and arg1 to this socket's id,
// and returns 1. It needs a non-null s->peer, because the peer is dereferenced with no check.
int remote_socket_enqueue(asocket* s, Block data) {
    D_TRACE(SOCKETS) << StringPrintf("entered remote_socket_enqueue RS(%d) WRITE fd=%d peer.fd=%d",
                                     s->id, s->fd, peer_fd(s));
    apacket* p = alloc_apacket();
    p->msg.command = A_WRTE;
    p->msg.arg0 = s->peer->id;
    p->msg.arg1 = s->id;
    // An oversized block is refused after the header is filled: the packet is freed unsent and -1
    // is returned, so nothing goes out.
    if (data.size() > MAX_PACKET_PAYLOAD) {
        free_apacket(p);
        return -1;
    }
    p->msg.data_length = static_cast<uint32_t>(data.size());
    p->payload = std::move(data);
    send_apacket(p, s->transport);
    return 1;
}

void remote_socket_ready(asocket* s) {
    D_TRACE(SOCKETS) << StringPrintf("entered remote_socket_ready RS(%d) OKAY fd=%d peer.fd=%d",
                                     s->id, s->fd, peer_fd(s));
    send_stream_packet(s, A_OKAY, s->peer->id);
}

void remote_socket_shutdown(asocket* s) {
    D_TRACE(SOCKETS) << StringPrintf(
            "entered remote_socket_shutdown RS(%d) CLOSE fd=%d peer->fd=%d", s->id, s->fd,
            peer_fd(s));
    // No acknowledgement may follow the CLSE.
    if (s->peer) s->transport->ForbidAcknowledgementOnArrival(s->peer->id);
    send_stream_packet(s, A_CLSE, s->peer ? s->peer->id : 0);
}

// Clears the peer's back-pointer before closing the peer. A peer whose close follows its own peer
// pointer then cannot reach s, which is deleted below. The peer's fd is kept first, because the
// peer may be gone after its close.
void remote_socket_close(asocket* s) {
    int closed_peer_fd = -1;
    if (asocket* peer = s->peer) {
        closed_peer_fd = peer->fd;
        peer->peer = nullptr;
        D_TRACE(SOCKETS) << StringPrintf("RS(%d) peer->close()ing peer->id=%d peer->fd=%d", s->id,
                                         peer->id, peer->fd);
        peer->close(peer);
    }
    D_TRACE(SOCKETS) << StringPrintf("entered remote_socket_close RS(%d) CLOSE fd=%d peer->fd=%d",
                                     s->id, s->fd, closed_peer_fd);
    D_TRACE(SOCKETS) << StringPrintf("RS(%d): closed", s->id);
    // s is freed here, so no caller may touch it after calling close.
    delete s;
}

// An id of 0 is fatal. The enqueue, ready, shutdown and close slots are set here; the peer is not.
asocket* make_remote_socket(unsigned id, atransport* t) {
    if (id == 0) {
        LOG(FATAL) << "invalid remote socket id (0)";
    }
    auto* s = new asocket();
    s->id = id;
    s->enqueue = remote_socket_enqueue;
    s->ready = remote_socket_ready;
    s->shutdown = remote_socket_shutdown;
    s->close = remote_socket_close;
    s->transport = t;
    D_TRACE(SOCKETS) << StringPrintf("RS(%d): created", s->id);
    return s;
}

void connect_to_remote(asocket* s, std::string_view destination) {
    D_TRACE(SOCKETS) << StringPrintf("Connect_to_remote call RS(%d) fd=%d", s->id, s->fd);
    LOG(VERBOSE) << "LS(" << s->id << ": connect(" << destination << ")";

    // The destination comes from a client and may be longer than the device
    // accepts in one packet: such a stream cannot be opened.
    size_t length = destination.size() + 1;
    if (s->transport == nullptr || length > s->get_max_payload()) {
        LOG(ERROR) << "LS(" << s->id << "): cannot open '" << destination << "' on the device ("
                   << (s->transport ? "destination too long" : "no transport") << ")";
        s->close(s);
        return;
    }

    // The request is recorded when the open is sent, whatever the device later answers.
    note_reverse_tunnel_request(s->transport, destination);

    apacket* p = alloc_apacket();
    p->msg.command = A_OPEN;
    p->msg.arg0 = s->id;
    p->msg.arg1 = 0;
    p->msg.data_length = static_cast<uint32_t>(length);
    p->payload.resize(length);
    memcpy(p->payload.data(), destination.data(), destination.size());
    p->payload[destination.size()] = '\0';
    send_apacket(p, s->transport);
}
