/*
 * Moves adb packets between a transport's connection and the event loop. Sending: the send_*
 * helpers build packets, and send_apacket fills in the magic and checksum, then hands them to
 * atransport::Write. Receiving: HandleRead checks the header, may answer a WRTE at once through
 * AcknowledgeOnArrival, and posts handle_packet to the loop, which dispatches by command and frees
 * the packet. The per-stream acknowledge_on_arrival_ map, guarded by arrival_mutex_, is shared:
 * handle_write allows or forbids entries on the loop, and AcknowledgeOnArrival uses them up on the
 * thread that calls HandleRead.
 */
#include "adb/packet_path.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb/adb_trace.h"
#include "adb/adb_utils.h"
#include "adb/client/auth.h"
#include "adb/connection.h"
#include "adb/fdevent/fdevent.h"
#include "adb/packet.h"
#include "adb/reverse_tunnels.h"
#include "adb/service_connect.h"
#include "adb/socket.h"
#include "adb/transport_select.h"

using android::base::StringPrintf;

namespace {

// This bounds the banner this side sends (send_connect aborts past it) and each property value
// parse_banner takes from a device.
constexpr size_t MAX_BANNER_LENGTH = 4096;

// The least maximum payload a device may announce. Every real device takes
// kilobytes at least; with less, streams could not move (with 0, a client
// socket that has data would be read for zero bytes again and again).
constexpr uint32_t kLeastMaxPayload = 256;

// AUTH packet kinds (arg0).
constexpr uint32_t kAuthToken = 1;

// The rest of the header stays zeroed, so data_length is 0 and the payload stays empty unless the
// caller fills them.
apacket* make_packet(uint32_t command, uint32_t arg0, uint32_t arg1) {
    apacket* p = alloc_apacket();
    p->msg.command = command;
    p->msg.arg0 = arg0;
    p->msg.arg1 = arg1;
    return p;
}

// Whether a local socket found by id is one of t's streams: a stream of
// another transport must not be reachable by this transport's device, or one
// device could take over another device's stream by guessing its id.
bool socket_belongs_to(const asocket* s, const atransport* t) {
    // A paired socket is judged by its peer's transport; a socket not yet paired is judged by the
    // transport it was made for.
    if (s->peer) return s->peer->transport == t;
    return s->transport == t;
}

// The answer to a device's open whose host end is connected (fd) or failed.
void answer_open(atransport* t, unsigned remote_id, const std::string& name,
                 android::base::unique_fd fd) {
    // Local id 0 tells the device its open was refused without naming any host socket.
    if (!fd.ok()) {
        send_close(0, remote_id, t);
        return;
    }
    // The number is kept for the log line, since the descriptor moves into the socket next.
    int fd_number = fd.get();
    asocket* s = make_local_socket(std::move(fd));
    LOG(VERBOSE) << "LS(" << s->id << "): bound to '" << name << "' via " << fd_number;
    // The local and remote sockets point at each other, and OKAY(local id, remote id) tells the
    // device which host id to address its writes to.
    s->peer = make_remote_socket(remote_id, t);
    s->peer->peer = s;
    send_ready(s->id, s->peer->id, t);
    s->ready(s);
}

void handle_open(apacket* p, atransport* t) {
    std::string_view payload(p->payload.data(), p->payload.size());
    // Trailing NULs are dropped so the service name compares and logs as plain text.
    std::string_view name = StripTrailingNulls(payload);
    if (!is_reverse_tunnel_target(t, name)) {
        LOG(WARNING) << "refused the open of '" << name << "' by " << t->serial_name()
                     << ": no reverse tunnel of this transport leads there";
        send_close(0, p->msg.arg0, t);
        return;
    }
    // The device hears OKAY once the host end is connected, CLOSE when it
    // cannot be; meanwhile the loop serves everyone else.
    unsigned remote_id = p->msg.arg0;
    std::string target(name);
    // The name is a view into the packet payload, which handle_packet frees once this returns, so
    // the callback keeps its own copy.
    start_service_connect(name, t, [t, remote_id, target](android::base::unique_fd fd) {
        answer_open(t, remote_id, target, std::move(fd));
    });
}

void handle_okay(apacket* p, atransport* t) {
    asocket* s = lookup_local_socket(p->msg.arg1, 0);
    if (s != nullptr && !socket_belongs_to(s, t)) {
        D_TRACE(ADB) << StringPrintf("A_OKAY(%u,%u) from transport %s names a stream of another "
                                     "transport",
                                     p->msg.arg0, p->msg.arg1, t->serial.c_str());
        s = nullptr;
    }
    // An unknown or foreign id is answered with CLOSE, with the ids turned to the sender's point
    // of view: its arg1 as our local id, its arg0 as the remote id.
    if (s == nullptr) {
        send_close(p->msg.arg1, p->msg.arg0, t);
        return;
    }
    // This is the first OKAY for a stream the host opened: the device's id becomes the remote
    // peer.
    if (s->peer == nullptr) {
        s->peer = make_remote_socket(p->msg.arg0, t);
        s->peer->peer = s;
        s->ready(s);
    } else if (s->peer->id == p->msg.arg0) {
        s->ready(s);
    } else {
        D_TRACE(ADB) << StringPrintf("Invalid A_OKAY(%d,%d), expected A_OKAY(%d,%d) on transport %s",
                                     p->msg.arg0, p->msg.arg1, s->peer->id, p->msg.arg1,
                                     t->serial.c_str());
    }
}

// What one stream may hold for a client that does not read: the protocol
// lets one payload be in flight, the acknowledgement on arrival lets one more
// in, and two more are slack. A device that sends past this ignores flow
// control; unbounded, it would fill the host's memory.
constexpr size_t kMostPayloadsHeldPerStream = 4;

// With max_payload 4096, up to 16384 bytes may be held: a queue of 14000 bytes plus a 4096-byte
// payload (18096) counts as an overrun.
bool device_overran_stream(const asocket* s, const apacket* p, const atransport* t) {
    return s->write_queue.size() + p->payload.size() > kMostPayloadsHeldPerStream * t->max_payload;
}

void close_overrun_stream(asocket* s, atransport* t) {
    LOG(WARNING) << t->serial_name() << ": closing stream " << s->id
                 << ": the device sent on without waiting for the client (" << s->write_queue.size()
                 << " bytes held)";
    // What the client has not taken goes, and the socket with it.
    s->write_queue.clear();
    s->close(s);
}

void handle_write(apacket* p, atransport* t, bool acknowledged_on_arrival) {
    asocket* s = lookup_local_socket(p->msg.arg1, p->msg.arg0);
    if (s == nullptr || !socket_belongs_to(s, t)) return;
    unsigned local_id = s->id;
    unsigned remote_id = p->msg.arg0;
    if (device_overran_stream(s, p, t)) {
        // The entry is removed before closing, so the reading thread stops answering this stream's
        // writes with OKAY.
        t->ForbidAcknowledgementOnArrival(local_id);
        close_overrun_stream(s, t);
        return;
    }
    // The entry is dropped while this payload is handled and restored at the end only if the queue
    // has drained, so at most one payload is acknowledged ahead of the client.
    t->ForbidAcknowledgementOnArrival(local_id);
    if (acknowledged_on_arrival || s->write_queue.empty()) {
        // Nothing earlier waits for the client, so the payload is acknowledged
        // before it is written: the device's next packet then crosses to us
        // while this one crosses to the client. The socket still holds at
        // most this payload and the one the acknowledgement lets in; that one
        // finds the queue busy if the client is slow, and waits for it.
        D_TRACE(ADB) << "Enqueue the socket";
        // If the reading thread already sent the OKAY, a second one would let in one more payload
        // than the bound allows.
        if (!acknowledged_on_arrival) send_ready(local_id, remote_id, t);
        // A negative result means the socket is gone, so s must not be touched again.
        if (local_socket_enqueue_acknowledged(s, std::move(p->payload)) < 0) return;
    } else {
        // A result of 0 means the payload was taken without waiting, so the device hears OKAY now;
        // a positive result holds back the OKAY here.
        int rc = s->enqueue(s, std::move(p->payload));
        if (rc < 0) return;  // the socket is gone
        if (rc == 0) {
            D_TRACE(ADB) << "Enqueue the socket";
            send_ready(local_id, remote_id, t);
        }
    }
    // The allowance is re-armed only with an empty queue; the next write for this (local, remote)
    // pair then gets its OKAY on arrival.
    if (s->write_queue.empty()) t->AllowAcknowledgementOnArrival(local_id, remote_id);
}

void handle_close(apacket* p, atransport* t) {
    asocket* s = lookup_local_socket(p->msg.arg1, p->msg.arg0);
    if (s == nullptr) return;
    // A CLOSE with remote id 0 (a refused open) counts only from the transport of the socket's
    // peer; from any other transport it is traced and ignored.
    if (p->msg.arg0 == 0 && s->peer && s->peer->transport != t) {
        D_TRACE(ADB) << StringPrintf("Invalid A_CLSE(0, %u) from transport %s, expected transport %s",
                                     p->msg.arg1, t->serial.c_str(),
                                     s->peer->transport ? s->peer->transport->serial.c_str() : "");
        return;
    }
    if (!socket_belongs_to(s, t)) {
        D_TRACE(ADB) << StringPrintf("A_CLSE(%u, %u) from transport %s names a stream of another "
                                     "transport",
                                     p->msg.arg0, p->msg.arg1, t->serial.c_str());
        return;
    }
    s->close(s);
}

}  // namespace

// ---- Sending ----

void send_apacket(apacket* p, atransport* t) {
    // The magic is the complement of the command, which check_header requires on receipt.
    p->msg.magic = p->msg.command ^ 0xffffffff;
    if (t == nullptr) {
        LOG(FATAL) << "Transport is null";
    }
    // Peers below A_PROTOCOL_VERSION, such as one still at A_PROTOCOL_VERSION_MIN before its CNXN
    // is accepted, get the byte sum.
    p->msg.data_checksum =
            t->protocol_version < A_PROTOCOL_VERSION ? apacket_checksum(p) : 0;
    D_TRACE(TRANSPORT) << packet_trace_text(t->serial.c_str(), "to remote", p);
    // The send_* helpers report nothing back, so a failed enqueue kicks the connection instead.
    if (t->Write(p) != 0) {
        D_TRACE(TRANSPORT) << t->serial << ": failed to enqueue packet, closing transport";
        t->KickConnection();
    }
}

int atransport::Write(apacket* p) {
    // Write owns the packet from here: the unique_ptr frees it even when there is no connection.
    std::unique_ptr<apacket> packet(p);
    std::shared_ptr<Connection> c = connection();
    if (!c) return -1;
    return c->Write(std::move(packet)) ? 0 : -1;
}

void send_connect(atransport* t) {
    D_TRACE(ADB) << "Calling send_connect";
    // arg0 carries our protocol version and arg1 the largest payload this side takes.
    apacket* p = make_packet(A_CNXN, A_PROTOCOL_VERSION, static_cast<uint32_t>(t->max_payload));
    std::string banner = connection_banner_text();
    if (banner.size() > MAX_BANNER_LENGTH) {
        LOG(FATAL) << "Connection banner is too long (length = " << banner.size() << ")";
    }
    p->payload.resize(banner.size());
    memcpy(p->payload.data(), banner.data(), banner.size());
    p->msg.data_length = static_cast<uint32_t>(banner.size());
    send_apacket(p, t);
}

void send_tls_request(atransport* t) {
    D_TRACE(ADB) << "Calling send_tls_request";
    send_apacket(make_packet(A_STLS, A_TLS_VERSION, 0), t);
}

void send_ready(unsigned local, unsigned remote, atransport* t) {
    D_TRACE(ADB) << "Calling send_ready";
    send_apacket(make_packet(A_OKAY, local, remote), t);
}

void send_close(unsigned local, unsigned remote, atransport* t) {
    D_TRACE(ADB) << "Calling send_close";
    send_apacket(make_packet(A_CLSE, local, remote), t);
}

// ---- Receiving ----

bool check_header(const apacket* p, atransport* t) {
    if (p->msg.magic != (p->msg.command ^ 0xffffffff)) {
        D_TRACE(RWX) << StringPrintf("check_header(): invalid magic command = %x, magic = %x",
                                     p->msg.command, p->msg.magic);
        return false;
    }
    // max_payload starts at MAX_PACKET_PAYLOAD, and UpdateProtocol may lower it once a CNXN is
    // accepted.
    if (p->msg.data_length > t->max_payload) {
        D_TRACE(RWX) << "check_header(): " << p->msg.data_length
                     << " atransport::max_payload = " << t->max_payload;
        return false;
    }
    return true;
}

bool atransport::HandleRead(std::unique_ptr<apacket> p) {
    if (!check_header(p.get(), this)) {
        D_TRACE(TRANSPORT) << serial << ": remote read: bad header";
        return false;
    }
    D_TRACE(TRANSPORT) << packet_trace_text(serial.c_str(), "from remote", p.get());
    // The OKAY leaves from this thread before the packet reaches the loop, so the device's next
    // payload travels while the loop handles this one.
    bool acknowledged = AcknowledgeOnArrival(p.get());
    // Ownership passes to the posted callback; handle_packet frees the packet.
    apacket* packet = p.release();
    fdevent_post_to_loop(
            [packet, this, acknowledged] { handle_packet(packet, this, acknowledged); });
    return true;
}

void atransport::AllowAcknowledgementOnArrival(unsigned local_id, unsigned remote_id) {
    std::lock_guard<std::mutex> lock(arrival_mutex_);
    // The allowance is keyed by local id, and AcknowledgeOnArrival uses it only when the write's
    // sender id equals the stored remote id.
    acknowledge_on_arrival_[local_id] = remote_id;
}

void atransport::ForbidAcknowledgementOnArrival(unsigned local_id) {
    std::lock_guard<std::mutex> lock(arrival_mutex_);
    acknowledge_on_arrival_.erase(local_id);
}

bool atransport::AcknowledgeOnArrival(const apacket* p) {
    if (p->msg.command != A_WRTE) return false;
    std::lock_guard<std::mutex> lock(arrival_mutex_);
    auto it = acknowledge_on_arrival_.find(p->msg.arg1);
    if (it == acknowledge_on_arrival_.end() || it->second != p->msg.arg0) return false;
    // Each allowance is erased on use, so it answers exactly one write until handle_write grants
    // it again.
    acknowledge_on_arrival_.erase(it);
    // Built here rather than by send_apacket, which belongs to the event
    // loop: an OKAY has no payload, so its checksum is 0 in every version.
    apacket* okay = make_packet(A_OKAY, p->msg.arg1, p->msg.arg0);
    okay->msg.magic = A_OKAY ^ 0xffffffff;
    okay->msg.data_checksum = 0;
    D_TRACE(TRANSPORT) << packet_trace_text(serial.c_str(), "to remote", okay);
    return Write(okay) == 0;
}

void atransport::HandleError(const std::string& error) {
    LOG(INFO) << serial_name() << ": connection terminated: " << error;
    // Marking offline and destroying the transport both run on the loop, like the handling of the
    // transport's sockets.
    fdevent_post_to_loop([this] {
        mark_transport_offline(this);
        destroy_transport(this);
    });
}

void atransport::UpdateProtocol(int version, size_t payload) {
    // Both are clamped to what this side supports; for example, a device announcing 4 MiB payloads
    // gets a max_payload of 1 MiB.
    protocol_version = std::min<int32_t>(static_cast<int32_t>(version), A_PROTOCOL_VERSION);
    max_payload = std::min<size_t>(payload, MAX_PACKET_PAYLOAD);
}

// ---- Connection state ----

void mark_transport_online(atransport* t) {
    D_TRACE(ADB) << "adb: online";
    t->online = true;
    t->unanswered_reconnect_attempts_left.reset();
    t->SignalConnected(true);
}

void mark_transport_offline(atransport* t) {
    // This makes repeat calls harmless: sockets, pending connects and disconnect records are each
    // handled once per trip offline.
    if (t->connection_state() == kCsOffline) {
        LOG(INFO) << t->serial_name() << ": already offline";
        return;
    }
    LOG(INFO) << t->serial_name() << ": offline";
    t->set_connection_state(kCsOffline);
    t->online = false;
    // Streams close first, then pending service connects are dropped, then the disconnect records
    // run (these remove the transport's forward listeners).
    close_transport_sockets(t);
    drop_service_connects(t);
    t->RunDisconnects();
}

void parse_banner(const std::string& banner, atransport* t) {
    D_TRACE(ADB) << "parse_banner: " << banner;
    // For "device::ro.product.name=x;features=a,b", pieces[0] is the type and pieces[2] holds the
    // properties; Split gives at least one piece, so pieces[0] exists even for an empty banner.
    std::vector<std::string> pieces = android::base::Split(banner, ":");

    // Features are cleared first, so a banner without any leaves none over from an earlier
    // connection.
    t->SetFeatures("");
    if (pieces.size() > 2) {
        for (const std::string& property : android::base::Split(pieces[2], ";")) {
            if (property.empty()) continue;
            std::vector<std::string> key_value = android::base::Split(property, "=");
            // Entries like "flag" or "a=b=c" are skipped.
            if (key_value.size() != 2) continue;
            const std::string& key = key_value[0];
            // A device may send a banner of up to a whole packet; each value
            // is held to the length this side allows for its own banner, so
            // that one device cannot swell the device lists past a frame.
            std::string value = key_value[1].substr(0, MAX_BANNER_LENGTH);
            if (key == "ro.product.name") {
                t->product = value;
            } else if (key == "ro.product.model") {
                t->model = value;
            } else if (key == "ro.product.device") {
                t->device = value;
            } else if (key == "features") {
                t->SetFeatures(value);
            }
        }
    }

    static const struct {
        const char* type;
        ConnectionState state;
        const char* name;
    } kTypes[] = {
            {"bootloader", kCsBootloader, "kCsBootloader"},
            {"device", kCsDevice, "kCsDevice"},
            {"recovery", kCsRecovery, "kCsRecovery"},
            {"sideload", kCsSideload, "kCsSideload"},
            {"rescue", kCsRescue, "kCsRescue"},
    };
    // An unknown or empty type falls back to kCsHost.
    ConnectionState state = kCsHost;
    const char* name = "kCsHost";
    for (const auto& entry : kTypes) {
        if (pieces[0] == entry.type) {
            state = entry.state;
            name = entry.name;
            break;
        }
    }
    D_TRACE(ADB) << "setting connection_state to " << name;
    t->set_connection_state(state);
}

void accept_connect_banner(atransport* t, apacket* p) {
    // When a device sends CNXN again, going offline first tears down the streams of the previous
    // session.
    mark_transport_offline(t);
    t->UpdateProtocol(static_cast<int>(p->msg.arg0), p->msg.arg1);
    parse_banner(std::string(p->payload.data(), p->payload.size()), t);
    mark_transport_online(t);
    notify_transport_change();
}

// ---- Dispatch ----

void handle_packet(apacket* p, atransport* t, bool acknowledged_on_arrival) {
    D_TRACE(ADB) << StringPrintf("handle_packet() %c%c%c%c",
                                 static_cast<char>(p->msg.command & 0xff),
                                 static_cast<char>((p->msg.command >> 8) & 0xff),
                                 static_cast<char>((p->msg.command >> 16) & 0xff),
                                 static_cast<char>((p->msg.command >> 24) & 0xff));
    // The connection must deliver exactly data_length payload bytes; a mismatch aborts.
    CHECK_EQ(p->payload.size(), p->msg.data_length);

    switch (p->msg.command) {
        case A_CNXN:
            // For example, a device announcing 128 is refused, while one announcing 256 is
            // accepted.
            if (p->msg.arg1 < kLeastMaxPayload) {
                t->RefuseConnection(StringPrintf(
                        "refusing the device: it takes payloads of at most %u bytes, fewer than "
                        "the least usable (%u)",
                        p->msg.arg1, kLeastMaxPayload));
                break;
            }
            accept_connect_banner(t, p);
            break;

        case A_STLS:
            t->use_tls = true;
            send_tls_request(t);
            start_tls_handshake(t);
            break;

        case A_AUTH:
            // AUTH packets are ignored once TLS has been chosen.
            if (t->use_tls) break;
            if (p->msg.arg0 == kAuthToken) {
                if (t->connection_state() != kCsAuthorizing) {
                    t->set_connection_state(kCsAuthorizing);
                }
                send_auth_response(p->payload.data(), p->msg.data_length, t);
            } else {
                // Any AUTH kind other than a token takes the transport offline.
                mark_transport_offline(t);
            }
            break;

        case A_OPEN:
            // The device's own id must be nonzero, and the host id 0, because no host socket
            // exists yet.
            if (t->online && p->msg.arg0 != 0 && p->msg.arg1 == 0) handle_open(p, t);
            break;

        case A_OKAY:
            if (t->online && p->msg.arg0 != 0 && p->msg.arg1 != 0) handle_okay(p, t);
            break;

        case A_WRTE:
            if (t->online && p->msg.arg0 != 0 && p->msg.arg1 != 0) {
                handle_write(p, t, acknowledged_on_arrival);
            }
            break;

        case A_CLSE:
            // arg0 may be 0 here (a refused open), so only the host id is required.
            if (t->online && p->msg.arg1 != 0) handle_close(p, t);
            break;

        default:
            printf("handle_packet: what is %08x?!\n", p->msg.command);
            fflush(stdout);
            break;
    }

    // The packet is freed after every command; handlers that keep data move the payload out first,
    // as handle_write does.
    free_apacket(p);
}

// ---- Texts ----

std::string connection_banner_text() {
    // The form is "host::features=a,b": type, empty serial, then one property, matching what
    // parse_banner reads.
    return "host::features=" + android::base::Join(local_feature_list(), ",");
}

std::string connection_state_text(ConnectionState state) {
    switch (state) {
        case kCsConnecting:
            return "connecting";
        case kCsAuthorizing:
            return "authorizing";
        case kCsUnauthorized:
            return "unauthorized";
        case kCsNoPermissions:
            return no_permissions_text();
        case kCsOffline:
            return "offline";
        case kCsBootloader:
            return "bootloader";
        case kCsDevice:
            return "device";
        case kCsHost:
            return "host";
        case kCsRecovery:
            return "recovery";
        case kCsSideload:
            return "sideload";
        case kCsRescue:
            return "rescue";
        case kCsDetached:
        default:
            return "unknown";
    }
}

std::string_view StripTrailingNulls(std::string_view text) {
    // For example, "shell:\0\0" becomes "shell:", and a text made only of NULs becomes empty.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\0') --end;
    return text.substr(0, end);
}
