#include "adb/service_connect.h"

#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <android-base/logging.h>

#include "adb/fdevent/fdevent.h"
#include "adb/socket_spec.h"
#include "adb/sysdeps/network.h"
#include "adb/sysdeps/socket_helpers.h"
#include "adb/sysdeps/tcp_socket_lookup.h"

using android::base::unique_fd;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Long enough for many attempts into an accept queue that is full for a
// while; short enough that the device hears of the failure before it stops
// waiting for the answer.
constexpr milliseconds kDefaultConnectBound{8000};

// A connect without an answer yet starts over this often with a fresh SYN.
// The system resends a SYN only after 1, 3 and 7 s, and while other
// connections keep the port's accept queue full each SYN finds room only by
// chance: the bound is better spent on many of them.
constexpr milliseconds kAttemptInterval{100};

std::atomic<int64_t> connect_bound_ms{kDefaultConnectBound.count()};

struct PendingConnect {
    std::string name;
    atransport* transport = nullptr;
    int port = 0;
    // The loopback families to try, in order, and the one being tried.
    std::vector<int> families;
    size_t next_family = 0;
    steady_clock::time_point deadline;
    ServiceConnectDone done;
    fdevent* fde = nullptr;
    std::string last_error;
};

// Loop thread only. Each entry is owned here from its start to its end.
std::list<std::unique_ptr<PendingConnect>>& pending_connects() {
    static auto* list = new std::list<std::unique_ptr<PendingConnect>>();
    return *list;
}

void on_connect_event(fdevent* fde, unsigned events, void* arg);

// Takes the entry out of the list and gives the outcome to its owner.
void finish(PendingConnect* connect, unique_fd fd) {
    auto& list = pending_connects();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != connect) continue;
        std::unique_ptr<PendingConnect> owned = std::move(*it);
        list.erase(it);
        if (fd.ok()) {
            set_tcp_keepalive(fd.get(), tcp_keepalive_interval());
            disable_tcp_nagle(fd);
        } else {
            LOG(ERROR) << "failed to connect to socket '" << owned->name
                       << "': " << owned->last_error;
        }
        owned->done(std::move(fd));
        return;
    }
}

// Starts an attempt at the current family, going on to the next family while
// an attempt fails at once. The entry ends when one connects or none is left.
void start_attempt(PendingConnect* connect) {
    while (connect->next_family < connect->families.size()) {
        int family = connect->families[connect->next_family];
        bool connected = false;
        unique_fd fd(network_loopback_connect_start(family, connect->port, &connected,
                                                    &connect->last_error));
        if (!fd.ok()) {
            ++connect->next_family;
            continue;
        }
        if (connected) {
            finish(connect, std::move(fd));
            return;
        }
        auto left = std::chrono::duration_cast<milliseconds>(connect->deadline -
                                                             steady_clock::now());
        connect->fde = fdevent_watch_fde(fd.release(), on_connect_event, connect);
        fdevent_set(connect->fde, FDE_WRITE);
        fdevent_set_deadline(connect->fde,
                             std::clamp(left, milliseconds(0), kAttemptInterval));
        return;
    }
    finish(connect, unique_fd());
}

// Whether the port's listener dropped the handshake's last step: our end is
// connected, but the listener's queue was full when our ACK came, so the
// listener holds only a half-open request that it may never complete while
// the queue stays full. Such a connection would be reported as made and then
// wait forever; another attempt may find room instead.
bool listener_dropped_our_ack(int fd) {
    TcpSocketRecord peer;
    std::string error;
    return find_tcp_peer_socket(fd, &peer, &error) == TcpLookup::kFound &&
           peer.state == TCP_SYN_RECV;
}

// Ends an attempt that will not be used with a reset, so that a listener
// that still takes it finds it gone rather than waiting for its bytes.
void abandon(unique_fd fd) {
    linger reset = {1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
}

void on_connect_event(fdevent* fde, unsigned events, void* arg) {
    auto* connect = static_cast<PendingConnect*>(arg);
    connect->fde = nullptr;
    unique_fd fd = fdevent_release(fde);
    if (events & FDE_TIMEOUT) {
        if (steady_clock::now() >= connect->deadline) {
            connect->last_error = "no connection within " +
                                  std::to_string(connect_bound_ms.load()) + " ms";
            finish(connect, unique_fd());
            return;
        }
        fd.reset();
        start_attempt(connect);
        return;
    }
    int failure = network_connect_result(fd);
    if (failure == 0 && listener_dropped_our_ack(fd.get())) {
        abandon(std::move(fd));
        if (steady_clock::now() < connect->deadline) {
            start_attempt(connect);
            return;
        }
        connect->last_error = "the port's accept queue stayed full";
        finish(connect, unique_fd());
        return;
    }
    if (failure == 0) {
        finish(connect, std::move(fd));
        return;
    }
    connect->last_error = strerror(failure);
    fd.reset();
    ++connect->next_family;
    start_attempt(connect);
}

// Whether a device may open name, with the port it names.
bool device_may_open(std::string_view name, int* port) {
    std::string host;
    std::string error;
    return name.substr(0, 4) == "tcp:" && parse_tcp_socket_spec(name, &host, port, nullptr, &error) &&
           tcp_host_is_local(host);
}

}  // namespace

void start_service_connect(std::string_view name, atransport* t, ServiceConnectDone done) {
    fdevent_assert_loop_thread();
    int port = 0;
    if (!device_may_open(name, &port)) {
        LOG(ERROR) << "failed to connect to socket '" << name
                   << "': devices may only open loopback TCP ports";
        done(unique_fd());
        return;
    }
    auto connect = std::make_unique<PendingConnect>();
    connect->name = std::string(name);
    connect->transport = t;
    connect->port = port;
    connect->families = {AF_INET, AF_INET6};
    connect->deadline = steady_clock::now() + milliseconds(connect_bound_ms.load());
    connect->done = std::move(done);
    PendingConnect* raw = connect.get();
    pending_connects().push_back(std::move(connect));
    start_attempt(raw);
}

void drop_service_connects(atransport* t) {
    fdevent_assert_loop_thread();
    auto& list = pending_connects();
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->transport != t) {
            ++it;
            continue;
        }
        if ((*it)->fde != nullptr) fdevent_release((*it)->fde);
        it = list.erase(it);
    }
}

void forget_service_connects_of_old_server() {
    pending_connects().clear();
}

size_t pending_service_connect_count() {
    return pending_connects().size();
}

void set_service_connect_bound_for_testing(milliseconds bound) {
    connect_bound_ms.store(bound.count());
}
