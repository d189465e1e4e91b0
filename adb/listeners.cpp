#include "listeners.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb_trace.h"
#include "client/command_line_globals.h"
#include "fdevent/fdevent.h"
#include "smart_socket.h"
#include "socket.h"
#include "socket_spec.h"
#include "sysdeps/socket_helpers.h"
#include "sysdeps/peer_admission.h"
#include "sysdeps/resource_shortage.h"
#include "transport.h"

namespace {

struct alistener {
    alistener(const std::string& local_name, const char* connect_to)
        : local_name(local_name), connect_to(connect_to) {}
    ~alistener();
    alistener(const alistener&) = delete;
    alistener& operator=(const alistener&) = delete;

    bool is_smart_socket() const { return connect_to == kSmartSocketTarget; }
    bool is_forward() const { return connect_to.empty() || connect_to[0] != '*'; }

    fdevent* fde = nullptr;
    int fd = -1;
    std::string local_name;
    std::string connect_to;
    atransport* transport = nullptr;
    adisconnect disconnect;

    // The pause before the next accept while the process is out of
    // descriptors (or memory); zero while accepting works.
    std::chrono::milliseconds accept_backoff{0};

    // Made once the listener's name is final (a port of 0 resolved).
    std::unique_ptr<RefusalLog> refusals;
};

using ListenerList = std::list<std::unique_ptr<alistener>>;

// Never destroyed: listeners may still be touched while the process exits.
std::mutex& listener_mutex = *new std::mutex();
ListenerList& listener_list = *new ListenerList();

alistener::~alistener() {
    // Closes the listening socket; any thread may do this.
    fdevent_release_unchecked(fde);
    if (transport) {
        transport->RemoveDisconnect(&disconnect);
    }
}

constexpr std::chrono::milliseconds kFirstAcceptBackoff{50};
constexpr std::chrono::milliseconds kLongestAcceptBackoff{1000};

// For failures that only time cures (see resource_shortage.h): a pending
// connection stays queued (the socket stays readable), so accepting again at
// once would spin the loop. Stops watching the listening socket for a while;
// its deadline brings it back.
void pause_accepting(alistener* listener, const std::string& why) {
    bool first = listener->accept_backoff.count() == 0;
    listener->accept_backoff = first ? kFirstAcceptBackoff
                                     : std::min(listener->accept_backoff * 2, kLongestAcceptBackoff);
    if (first) {
        LOG(WARNING) << "cannot accept on " << listener->local_name << ": " << why
                     << "; trying again in a while";
    }
    fdevent_disable(listener->fde, FDE_READ);
    fdevent_set_deadline(listener->fde, listener->accept_backoff);
}

// A connection was taken and told apart: the shortage, if any, is over.
void accepting_again(alistener* listener) {
    if (listener->accept_backoff.count() == 0) return;
    LOG(INFO) << "accepting on " << listener->local_name << " again";
    listener->accept_backoff = std::chrono::milliseconds(0);
}

// Sums up the refusals held back once refusals stop for an interval.
void arm_summary(alistener* listener) {
    if (listener->refusals->has_unreported()) {
        fdevent_set_deadline(listener->fde, listener->refusals->time_until_summary());
    } else {
        fdevent_set_deadline(listener->fde, std::nullopt);
    }
}

// Takes the listener away, closing its socket: connections waiting for it
// are refused by the kernel. Posted, so that it runs after the listener's
// own callback has returned.
void stop_listener(alistener* listener) {
    fdevent_disable(listener->fde, FDE_READ);
    fdevent_post_to_loop([listener] {
        std::lock_guard<std::mutex> lock(listener_mutex);
        listener_list.remove_if(
                [listener](const std::unique_ptr<alistener>& l) { return l.get() == listener; });
    });
}

// The common start of both listener callbacks: a descriptor of the same
// user's connection, or -1 when there is nothing to serve this time.
int accept_connection(alistener* listener, unsigned events) {
    if (events & FDE_TIMEOUT) {
        // A pause ended, or the summary is due (a pause holds it back).
        listener->refusals->flush_if_due();
        fdevent_enable(listener->fde, FDE_READ);
        arm_summary(listener);
        return -1;
    }
    if (!(events & FDE_READ)) return -1;
    int accepted = adb_socket_accept(listener->fd, nullptr, nullptr);
    if (accepted < 0) {
        if (is_resource_shortage(errno)) pause_accepting(listener, strerror(errno));
        return -1;
    }

    // A loopback port is open to every user of the machine; this server acts
    // with its own user's rights and devices, so it serves that user only
    // (and other machines when asked to listen on every interface).
    android::base::unique_fd connection(accepted);
    std::string reason;
    switch (admit_peer(connection, listen_all_interfaces != 0, &reason)) {
        case PeerVerdict::kServe:
            accepting_again(listener);
            return connection.release();
        case PeerVerdict::kRefuse:
            accepting_again(listener);
            listener->refusals->refused(reason);
            arm_summary(listener);
            return -1;
        case PeerVerdict::kRefuseAndPause:
            // The next connection would most likely fare no better now.
            listener->refusals->refused(reason);
            pause_accepting(listener, "short of descriptors or memory to tell who connects");
            return -1;
        case PeerVerdict::kStopListening:
            break;
    }
    LOG(ERROR) << "stopped listening on " << listener->local_name
               << ": no connection can be told apart: " << reason;
    stop_listener(listener);
    return -1;
}

void smartsocket_listener_event(int /*fd*/, unsigned events, void* arg) {
    auto* listener = static_cast<alistener*>(arg);
    int accepted = accept_connection(listener, events);
    if (accepted < 0) return;

    int rcv_buf_size = 64 * 1024;
    setsockopt(accepted, SOL_SOCKET, SO_RCVBUF, &rcv_buf_size, sizeof(rcv_buf_size));

    asocket* s = make_local_socket(android::base::unique_fd(accepted));
    if (s) {
        connect_listener_to_smart_socket(s);
    }
}

void forward_listener_event(int /*fd*/, unsigned events, void* arg) {
    auto* listener = static_cast<alistener*>(arg);
    int accepted = accept_connection(listener, events);
    if (accepted < 0) return;

    asocket* s = make_local_socket(android::base::unique_fd(accepted));
    if (s) {
        s->transport = listener->transport;
        connect_to_remote(s, listener->connect_to);
    }
}

// The forward's transport went offline: the listener goes with it.
void listener_transport_gone(void* opaque, atransport* /*transport*/) {
    std::lock_guard<std::mutex> lock(listener_mutex);
    for (auto it = listener_list.begin(); it != listener_list.end(); ++it) {
        if (it->get() == opaque) {
            // Its disconnect record is being run right now; don't touch the
            // departing transport's list from the destructor.
            (*it)->transport = nullptr;
            listener_list.erase(it);
            return;
        }
    }
}

void set_listener_transport(alistener* listener, atransport* transport) {
    listener->transport = transport;
    if (transport) {
        listener->disconnect.func = listener_transport_gone;
        listener->disconnect.opaque = listener;
        transport->AddDisconnect(&listener->disconnect);
    }
}

}  // namespace

InstallStatus add_listener(const std::string& local_name, const char* connect_to,
                           atransport* transport, int flags, int* resolved_tcp_port,
                           std::string* error) {
    std::lock_guard<std::mutex> lock(listener_mutex);
    for (auto& l : listener_list) {
        if (l->local_name != local_name) continue;
        if (!l->is_forward()) {
            *error = "cannot repurpose smartsocket";
            return INSTALL_STATUS_INTERNAL_ERROR;
        }
        if (flags & kListenerNoRebind) {
            *error = "cannot rebind";
            return INSTALL_STATUS_CANNOT_REBIND;
        }
        l->connect_to = connect_to;
        if (l->transport != transport) {
            if (l->transport) l->transport->RemoveDisconnect(&l->disconnect);
            set_listener_transport(l.get(), transport);
        }
        return INSTALL_STATUS_OK;
    }

    auto listener = std::make_unique<alistener>(local_name, connect_to);
    int resolved = 0;
    // Forwards come from client requests: they may not take over one of the
    // process's own descriptors through "acceptfd:".
    auto accept_fd = listener->is_smart_socket() ? AcceptFdPolicy::kAllow : AcceptFdPolicy::kRefuse;
    listener->fd = listen_on_socket_spec(listener->local_name, error, &resolved, accept_fd);
    if (listener->fd < 0) {
        return INSTALL_STATUS_CANNOT_BIND;
    }
    if (resolved != 0) {
        listener->local_name = android::base::StringPrintf("tcp:%d", resolved);
        if (resolved_tcp_port) *resolved_tcp_port = resolved;
    }
    listener->refusals = std::make_unique<RefusalLog>(
            listener->local_name, [](const std::string& line) { LOG(WARNING) << line; });

    close_on_exec(listener->fd);
    if (listener->is_smart_socket()) {
        listener->fde = fdevent_watch_fd(listener->fd, smartsocket_listener_event, listener.get());
    } else {
        listener->fde = fdevent_watch_fd(listener->fd, forward_listener_event, listener.get());
    }
    if (!(flags & kListenerDisabled)) {
        fdevent_set(listener->fde, FDE_READ);
    }
    set_listener_transport(listener.get(), transport);
    listener_list.push_back(std::move(listener));
    return INSTALL_STATUS_OK;
}

InstallStatus remove_listener(const char* local_name, atransport* /*transport*/) {
    std::lock_guard<std::mutex> lock(listener_mutex);
    for (auto it = listener_list.begin(); it != listener_list.end(); ++it) {
        if ((*it)->local_name == local_name && (*it)->is_forward()) {
            listener_list.erase(it);
            return INSTALL_STATUS_OK;
        }
    }
    return INSTALL_STATUS_LISTENER_NOT_FOUND;
}

void remove_forward_listeners() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    listener_list.remove_if([](const std::unique_ptr<alistener>& l) { return l->is_forward(); });
}

void remove_smartsocket_listeners() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    listener_list.remove_if(
            [](const std::unique_ptr<alistener>& l) { return l->is_smart_socket(); });
}

void enable_smartsocket_listeners() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    for (auto& l : listener_list) {
        if (l->is_smart_socket()) {
            fdevent_set(l->fde, FDE_READ);
        }
    }
}

void clear_all_listeners() {
    ListenerList doomed;
    // The ended loop thread changed the list last, under the lock: taking it
    // orders those changes before this clearing.
    std::lock_guard<std::mutex> lock(listener_mutex);
    doomed.swap(listener_list);
}

std::string format_listeners() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    std::string result;
    for (auto& l : listener_list) {
        if (!l->is_forward()) continue;
        std::string serial = l->transport ? l->transport->serial : "";
        android::base::StringAppendF(&result, "%s %s %s\n",
                                     serial.empty() ? "(reverse)" : serial.c_str(),
                                     l->local_name.c_str(), l->connect_to.c_str());
    }
    return result;
}
