// The transport lists and the hand-over of transports to the event loop:
// only the event-loop thread starts, lists and deletes transports; every
// other thread writes a registration record to a socket pair that the loop
// reads.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include <android-base/logging.h>

#include "adb/adb_trace.h"
#include "adb/client/transport_local.h"
#include "adb/connection.h"
#include "adb/fdevent/fdevent.h"
#include "adb/packet_path.h"
#include "adb/transport.h"
#include "adb/transport_reconnector.h"
#include "adb/transport_select.h"

// Never destroyed: connection threads and the reconnector may still use them
// while the process exits.
std::list<atransport*>& transport_list = *new std::list<atransport*>();
std::list<atransport*>& pending_list = *new std::list<atransport*>();
std::recursive_mutex& transport_lock = *new std::recursive_mutex();

namespace {

struct registration_record {
    atransport* transport;
    int32_t action;  // 1 register, 0 remove
};

// Written at each server start, read by any thread. The ends of an earlier
// start are not closed: a late writer must not hit a reused descriptor.
std::atomic<int> registration_send_fd{-1};
std::atomic<int> registration_recv_fd{-1};
fdevent* registration_fde = nullptr;

std::atomic<int64_t> connect_wait_ms{10000};

bool reconnector_started = false;

bool list_contains(const std::list<atransport*>& list, const atransport* t) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

int transport_write_action(int fd, const registration_record* record) {
    const char* p = reinterpret_cast<const char*>(record);
    size_t remaining = sizeof(*record);
    while (remaining > 0) {
        // MSG_NOSIGNAL: a closed reading end is a failure, not a signal.
        ssize_t n = TEMP_FAILURE_RETRY(send(fd, p, remaining, MSG_NOSIGNAL));
        if (n <= 0) {
            D_TRACE(TRANSPORT) << "transport_write_action: on fd " << fd << ": " << strerror(errno);
            return -1;
        }
        p += n;
        remaining -= static_cast<size_t>(n);
    }
    return 0;
}

int transport_read_action(int fd, registration_record* record) {
    char* p = reinterpret_cast<char*>(record);
    size_t remaining = sizeof(*record);
    while (remaining > 0) {
        ssize_t n = TEMP_FAILURE_RETRY(read(fd, p, remaining));
        if (n <= 0) {
            if (n == 0) errno = ECONNRESET;
            D_TRACE(TRANSPORT) << "transport_read_action: on fd " << fd << ": " << strerror(errno);
            return -1;
        }
        p += n;
        remaining -= static_cast<size_t>(n);
    }
    return 0;
}

void write_registration(atransport* t, int32_t action) {
    D_TRACE(TRANSPORT) << "transport: " << t->serial << (action ? " registered" : " removed");
    registration_record record{t, action};
    if (transport_write_action(registration_send_fd.load(), &record) != 0) {
        PLOG(FATAL) << "cannot write transport registration socket";
    }
}

void transport_registration_event(int fd, unsigned events, void*) {
    if (!(events & FDE_READ)) return;

    registration_record record;
    if (transport_read_action(fd, &record) != 0) {
        PLOG(FATAL) << "cannot read transport registration socket";
    }
    atransport* t = record.transport;

    if (record.action != 0) {
        if (t->connection_state() != kCsNoPermissions) {
            std::shared_ptr<Connection> connection = t->connection();
            CHECK(connection) << "registered transport " << t->serial_name()
                              << " has no connection";
            connection->SetTransport(t);
            connection->Start();
            send_connect(t);
        }
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        auto it = std::find(pending_list.begin(), pending_list.end(), t);
        if (it != pending_list.end()) {
            pending_list.erase(it);
            transport_list.push_front(t);
        }
    } else {
        if (t) {
            D_TRACE(TRANSPORT) << "transport: " << t->serial << " deleting";
        }
        {
            std::lock_guard<std::recursive_mutex> lock(transport_lock);
            transport_list.remove(t);
        }
        delete t;
    }

    notify_transport_change();
}

}  // namespace

void set_transport_connect_wait_for_testing(std::chrono::milliseconds wait) {
    connect_wait_ms.store(wait.count());
}

void setup_transport_registration() {
    int s[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) {
        PLOG(FATAL) << "cannot open transport registration socketpair";
    }
    for (int fd : s) {
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    D_TRACE(TRANSPORT) << "socketpair: (" << s[0] << "," << s[1] << ")";

    registration_send_fd.store(s[0]);
    registration_recv_fd.store(s[1]);

    registration_fde = fdevent_watch_fd(s[1], transport_registration_event, nullptr);
    fdevent_set(registration_fde, FDE_READ);
}

void queue_transport_registration(atransport* t) {
    write_registration(t, 1);
}

void remove_transport_entry(atransport* t) {
    write_registration(t, 0);
}

namespace {

// Kicks the started transport with this id, when it is still listed. By id:
// the pointer may name a transport the event loop has deleted meanwhile.
void kick_transport_by_id(uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (atransport* t : transport_list) {
        if (t->id == id) {
            kick_registered_transport(t, false);
            return;
        }
    }
}

}  // namespace

bool add_socket_transport(android::base::unique_fd fd, std::string serial, int port, int local,
                          ReconnectCallback reconnect, bool use_tls, int* error,
                          std::string* failure) {
    auto* t = new atransport(std::move(reconnect), kCsOffline);
    t->use_tls = use_tls;

    D_TRACE(TRANSPORT) << "transport: " << serial << " init'ing for socket " << fd.get()
                       << ", on port " << port;

    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        // The duplicate check comes before the connection is made, so that a
        // refused transport never enters the emulator port table; the lock is
        // held until the transport is listed so that two requests for one
        // serial cannot both pass.
        for (const char* list_name : {"pending_list", "transport_list"}) {
            const auto& list = list_name[0] == 'p' ? pending_list : transport_list;
            for (atransport* other : list) {
                if (other->serial != serial) continue;
                D_TRACE(TRANSPORT) << "socket transport " << other->serial << " is already in "
                                   << list_name << " and fails to register";
                delete t;  // the new socket closes with fd
                if (error) *error = EALREADY;
                return false;
            }
        }

        if (create_socket_transport(t, std::move(fd), port, local) < 0) {
            int saved_errno = errno;
            delete t;
            if (error) *error = saved_errno;
            return false;
        }

        t->serial = std::move(serial);
        pending_list.push_front(t);
    }

    // Our own share: the wait survives the transport's deletion, and after
    // the registration record is written nothing here reads the transport.
    std::shared_ptr<ConnectionWaitable> waitable = t->connection_waitable();
    uint64_t id = t->id;
    queue_transport_registration(t);

    if (local == 1) return true;

    if (!waitable->AwaitConnected(std::chrono::milliseconds(connect_wait_ms.load()))) {
        // The request reports failure: the transport goes with it, instead of
        // staying listed offline and being dialled again in the background.
        kick_transport_by_id(id);
        if (error) *error = ETIMEDOUT;
        if (failure) {
            std::lock_guard<std::mutex> lock(waitable->mutex);
            *failure = waitable->failure;
        }
        return false;
    }
    bool unauthorized;
    {
        std::lock_guard<std::mutex> lock(waitable->mutex);
        unauthorized = waitable->unauthorized;
    }
    if (unauthorized) {
        if (error) *error = EPERM;
        return false;
    }
    return true;
}

void kick_registered_transport(atransport* t, bool reset) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    if (list_contains(transport_list, t)) {
        if (reset) {
            t->ResetConnection();
        } else {
            t->KickConnection();
        }
    }
    transport_reconnector.Wake();
}

void kick_all_tcp_devices() {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (atransport* t : transport_list) {
        if (t->IsTcpDevice()) t->KickConnection();
    }
    transport_reconnector.Wake();
}

void kick_all_transports() {
    transport_reconnector.Stop();
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (atransport* t : transport_list) {
        t->KickConnection();
    }
}

void reset_transport_lists() {
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        for (atransport* t : transport_list) {
            t->KickConnection();
        }
        transport_list.clear();
        pending_list.clear();
    }
    // The reconnector outlives the restart; it must not bring the forgotten
    // transports back, nor write records for them to the new server.
    transport_reconnector.Forget();
}

void start_reconnector_once() {
    if (reconnector_started) return;
    reconnector_started = true;
    transport_reconnector.Start();
}
