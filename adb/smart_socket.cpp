#include "adb/smart_socket.h"

#include <sys/socket.h>

#include <string>
#include <utility>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_io.h"
#include "adb/adb_trace.h"
#include "adb/host_requests.h"
#include "adb/packet.h"
#include "adb/parse_uint.h"
#include "adb/services.h"
#include "adb/transport.h"

using android::base::StringPrintf;

namespace {

// A device service request is waiting for the device's answer to its A_OPEN:
// these two operations stand in for the client socket's own until then.
void local_socket_ready_with_okay(asocket* s) {
    // The ordinary operations go back first, so the OKAY goes out once and the ready call then
    // restarts reading the client.
    s->ready = local_socket_ready;
    s->close = local_socket_close;
    send_okay_status(s->fd);
    s->ready(s);
}

// Runs in place of close before any OKAY: the client reads FAIL "closed", then the ordinary close
// unlinks and destroys it.
void local_socket_close_with_fail(asocket* s) {
    s->ready = local_socket_ready;
    s->close = local_socket_close;
    send_fail_status(s->fd, "closed");
    s->close(s);
}

// Strips prefix only when text starts with it, e.g. "host:devices" with "host:" leaves "devices";
// on a mismatch text is unchanged.
bool consume_prefix(std::string_view* text, std::string_view prefix) {
    if (text->substr(0, prefix.size()) != prefix) return false;
    text->remove_prefix(prefix.size());
    return true;
}

// Closes the smart socket and, through the link, the client's socket.
int fail_request(asocket* s) {
    // -1 is the enqueue result for a socket that no longer exists; s must not be touched after
    // this.
    s->close(s);
    return -1;
}

}  // namespace

// Reads exactly the first four characters, e.g. "001c" gives 0, 0, 1, then 1*16+12 = 28; "00g1"
// fails and leaves *length unchanged.
bool parse_hex_length(std::string_view text, size_t* length) {
    if (text.size() < 4) return false;
    size_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    *length = value;
    return true;
}

bool split_host_serial(std::string_view text, std::string_view* serial,
                       std::string_view* command) {
    if (text.empty()) return false;

    // The serial is always a prefix of the text: `consumed` counts its length.
    size_t consumed = 0;
    auto rest = [&]() { return text.substr(consumed); };
    auto consume = [&](size_t n) {
        CHECK_LE(n, text.size() - consumed);
        consumed += n;
    };
    // Consumes up to and including the next ':', or fails.
    auto consume_through_colon = [&]() {
        size_t colon = rest().find(':');
        if (colon == std::string_view::npos) return false;
        consume(colon + 1);
        return true;
    };

    bool finished = false;
    // These prefixes end the serial at their second colon: "usb:1-1:shell:ls" consumes "usb:" and
    // "1-1:", giving serial "usb:1-1" and command "shell:ls".
    for (std::string_view prefix : {"usb:", "product:", "model:", "device:", "localfilesystem:"}) {
        if (rest().substr(0, prefix.size()) == prefix) {
            consume(prefix.size());
            if (!consume_through_colon()) return false;
            finished = true;
            break;
        }
    }

    if (!finished) {
        // The "tcp:" or "udp:" word stays in the serial; with nothing after it the text fails.
        if (rest().substr(0, 4) == "tcp:" || rest().substr(0, 4) == "udp:") {
            consume(4);
            if (rest().empty()) return false;
        }
        // Consumes "vsock:" only; the cid and port follow as host and port, so
        // "vsock:3:5555:shell" gives serial "vsock:3:5555".
        if (rest().substr(0, 6) == "vsock:") {
            if (!consume_through_colon()) return false;
        }

        bool found_address = false;
        // A bracketed address may hold colons: "[::1]:5555:shell" consumes "[::1]:" here. Without
        // a ']' the text is cut at its first colon like a host name.
        if (!rest().empty() && rest()[0] == '[') {
            size_t close = rest().find(']');
            if (close != std::string_view::npos) {
                consume(close + 1);
                if (rest().empty() || rest()[0] != ':') return false;
                consume(1);
                found_address = true;
            }
        }
        if (!found_address) {
            if (!consume_through_colon()) return false;
        }

        // The field after the host joins the serial only if it is all digits: "host:5555:shell"
        // gives "host:5555", while "emulator-5554:shell" and "foo:shell:ls" give "emulator-5554"
        // and "foo".
        size_t colon = rest().find(':');
        if (colon != std::string_view::npos) {
            std::string_view port = rest().substr(0, colon);
            bool all_digits = true;
            for (char c : port) {
                if (c < '0' || c > '9') all_digits = false;
            }
            if (all_digits) {
                consume(colon + 1);
            }
        }
    }

    std::string_view serial_text = text.substr(0, consumed);
    std::string_view command_text = text.substr(consumed);
    // A serial with nothing after it, such as "emulator-5554:", fails here.
    if (serial_text.empty() || command_text.empty()) return false;
    serial_text.remove_suffix(1);  // the ':' that ended it
    // An empty serial would select whatever single device there is.
    if (serial_text.empty()) return false;
    *serial = serial_text;
    *command = command_text;
    return true;
}

// A null shutdown makes local_socket_close skip the shutdown call when the client closes this
// peer.
asocket* make_smart_socket() {
    D_TRACE(SOCKETS) << "Creating smart socket";
    auto* s = new asocket();
    s->enqueue = smart_socket_enqueue;
    s->ready = smart_socket_ready;
    s->shutdown = nullptr;
    s->close = smart_socket_close;
    D_TRACE(SOCKETS) << StringPrintf("SS(%d)", s->id);
    return s;
}

void connect_listener_to_smart_socket(asocket* client) {
    D_TRACE(SOCKETS) << "Connecting to smart socket";
    asocket* ss = make_smart_socket();
    // Both links exist before ready enables reading, so the client's first bytes reach
    // smart_socket_enqueue.
    client->peer = ss;
    ss->peer = client;
    client->ready(client);
}

void smart_socket_ready(asocket* s) {
    D_TRACE(SOCKETS) << StringPrintf("SS(%d): ready", s->id);
}

void smart_socket_close(asocket* s) {
    D_TRACE(SOCKETS) << StringPrintf("SS(%d): closed", s->id);
    // Cutting peer->peer first stops the client's close from calling back into this socket, which
    // is deleted right after.
    if (asocket* peer = s->peer) {
        peer->peer = nullptr;
        peer->close(peer);
        s->peer = nullptr;
    }
    delete s;
}

int smart_socket_enqueue(asocket* s, Block data) {
    D_TRACE(SOCKETS) << StringPrintf("SS(%d): enqueue %zu", s->id, data.size());
    if (!data.empty()) {
        // A request may come in several reads; bytes gather in request_buffer until the declared
        // length has arrived.
        s->request_buffer.append(data.data(), data.size());
    }

    if (s->request_buffer.size() < 4) {
        return 0;
    }

    size_t len = 0;
    // e.g. "000chost:devices" declares 12 bytes; a length of zero or above MAX_PACKET_PAYLOAD ends
    // the connection.
    if (!parse_hex_length(s->request_buffer, &len) || len == 0 || len > MAX_PACKET_PAYLOAD) {
        D_TRACE(SOCKETS) << StringPrintf("SS(%d): bad size (%u)", s->id,
                                         static_cast<unsigned>(len));
        return fail_request(s);
    }

    D_TRACE(SOCKETS) << StringPrintf("SS(%d): len is %u", s->id, static_cast<unsigned>(len));
    if (s->request_buffer.size() < len + 4) {
        D_TRACE(SOCKETS) << StringPrintf("SS(%d): waiting for %zu more bytes", s->id,
                                         len + 4 - s->request_buffer.size());
        return 0;
    }

    // Bytes beyond this request (a client that sent its next request
    // without waiting) are kept as the start of the next one.
    std::string request = s->request_buffer.substr(4, len);
    std::string leftover = s->request_buffer.substr(len + 4);
    D_TRACE(SOCKETS) << StringPrintf("SS(%d): '%s'", s->id, redact_pairing_code(request).c_str());

    std::string_view rest = request;
    std::string_view service;
    std::string_view serial;
    uint64_t transport_id = 0;
    TransportType type = kAnyTransport;

    // A request with none of these prefixes leaves service empty and is opened on the selected
    // device below.
    if (consume_prefix(&rest, "host-serial:")) {
        if (!split_host_serial(rest, &serial, &service)) {
            LOG(ERROR) << "SS(" << s->id << "): failed to parse host service: " << rest;
            return fail_request(s);
        }
    } else if (consume_prefix(&rest, "host-transport-id:")) {
        std::string_view after;
        // The text after the number must begin with ':'; what follows is the service, e.g.
        // "7:features" gives id 7 and "features".
        if (!ParseUint(&transport_id, rest, &after)) {
            LOG(ERROR) << "SS(" << s->id << "): failed to parse host transport id: " << rest;
            return fail_request(s);
        }
        if (!consume_prefix(&after, ":")) {
            LOG(ERROR) << "SS(" << s->id << "): host-transport-id without command";
            return fail_request(s);
        }
        service = after;
    } else if (consume_prefix(&rest, "host-usb:")) {
        type = kUsbTransport;
        service = rest;
    } else if (consume_prefix(&rest, "host-local:")) {
        type = kLocalTransport;
        service = rest;
    } else if (consume_prefix(&rest, "host:")) {
        type = kAnyTransport;
        service = rest;
    }

    if (!service.empty()) {
        // serial views into request; the copy gives a NUL-terminated string, and null stands for
        // no serial.
        std::string serial_copy(serial);
        HostRequestOutcome outcome =
                handle_host_request(service, type, serial.empty() ? nullptr : serial_copy.c_str(),
                                    transport_id, s->peer->fd, s);
        switch (outcome) {
            case kRequestAnswered:
                LOG(VERBOSE) << "SS(" << s->id << "): handled host service '" << redact_pairing_code(service)
                             << "'";
                // The answer is already on the client's descriptor; closing the smart socket also
                // closes the client.
                return fail_request(s);

            case kRequestSwitchedTransport:
                D_TRACE(SOCKETS) << StringPrintf("SS(%d): okay transport", s->id);
                // The connection stays with this smart socket for a further request, whose start
                // may already be in leftover.
                s->request_buffer = std::move(leftover);
                // A complete next request may already be here.
                if (s->request_buffer.size() >= 4) {
                    // An empty block parses the kept bytes again without appending anything.
                    return smart_socket_enqueue(s, Block());
                }
                return 0;

            case kRequestNotHandled:
                break;
        }

        asocket* service_socket = open_host_service(service, serial, transport_id);
        if (service_socket == nullptr) {
            LOG(VERBOSE) << "SS(" << s->id << "): couldn't create host service '"
                         << redact_pairing_code(service) << "'";
            send_fail_status(s->peer->fd, "unknown host service");
            return fail_request(s);
        }

        // The client is relinked to the service socket and s->peer is cleared before s->close, so
        // closing the smart socket leaves the client open; the client gets OKAY before the
        // service's ready runs.
        asocket* client = s->peer;
        send_okay_status(client->fd);
        client->ready = local_socket_ready;
        client->shutdown = nullptr;
        client->close = local_socket_close;
        client->peer = service_socket;
        service_socket->peer = client;
        s->peer = nullptr;
        D_TRACE(SOCKETS) << StringPrintf("SS(%d): okay", s->id);
        s->close(s);
        service_socket->ready(service_socket);
        return 0;
    }

    // A service on the selected device.
    asocket* client = s->peer;
    if (s->transport == nullptr) {
        send_fail_status(client->fd, "device offline (no transport)");
        return fail_request(s);
    }
    if (!ConnectionStateIsOnline(s->transport->connection_state())) {
        send_fail_status(client->fd, "device offline (transport offline)");
        return fail_request(s);
    }

    // The stream's data leaves one packet at a time, each after the device
    // acknowledged the one before. The small receive buffer every accepted
    // client starts with holds a sixteenth of a packet: the server would read
    // each packet in sixteen steps, doing the client's sending for it while
    // the stream waits. A buffer of a few packets lets the client fill it in
    // the meantime.
    int receive_buffer = 2 * MAX_PACKET_PAYLOAD;
    setsockopt(client->fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    client->ready = local_socket_ready_with_okay;
    client->shutdown = nullptr;
    client->close = local_socket_close_with_fail;
    client->peer = nullptr;
    // The client's get_max_payload is then capped by this transport's max_payload.
    client->transport = s->transport;
    s->peer = nullptr;
    s->close(s);
    // A destination the device could not take closes the client at once;
    // the reader must then learn that its socket is gone.
    unsigned client_id = client->id;
    // The id is saved first because client may be freed inside connect_to_remote; afterwards only
    // the id is used.
    connect_to_remote(client, request);
    // 1 tells the client's read path that its peer went, so it stops reading until the device's
    // answer calls ready; -1 says the client socket is gone.
    return lookup_local_socket(client_id, 0) != nullptr ? 1 : -1;
}
