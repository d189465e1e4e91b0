/*
 * Runs a simulated device on a loopback TCP port. Start fills the shared context_ from the options
 * and may start the pairing server; then Listen opens the socket and an accept thread. That thread
 * wraps each accepted socket in a DeviceConnection using the same context, so log, files, shell,
 * packages and mirror state are shared by all connections. Disappear tears down the listener and
 * every connection, and Reappear listens again on the saved port. A fault thread can run both when
 * a connection asks for it. lifecycle_mutex_ keeps these steps apart, mutex_ guards listener, port
 * and connection list, and fault_mutex_ guards the disappear state.
 */
#include "devsim/device_simulator.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

DeviceSimulator::DeviceSimulator(DeviceOptions options) {
    context_.options = std::move(options);
}

DeviceSimulator::~DeviceSimulator() {
    Stop();
}

bool DeviceSimulator::Start(std::string* error) {
    const DeviceOptions& options = context_.options;
    if (options.max_payload == 0) {
        *error = "the maximum payload must be above 0";
        return false;
    }
    for (const std::string& text : options.trusted_keys) {
        TrustedKey key;
        if (!TrustedKey::Parse(text, &key, error)) {
            *error = "trusted key: " + *error;
            return false;
        }
        context_.Trust(key);
    }
    if (options.tls) {
        context_.tls_identity = TlsServerIdentity::Create(error);
        if (!context_.tls_identity) return false;
    }
    // The identity properties are set from the named options first, so an entry in
    // options.properties with the same key overrides them.
    context_.shell.properties = {
            {"ro.product.name", options.product},
            {"ro.product.model", options.model},
            {"ro.product.device", options.device},
            {"ro.serialno", options.serial},
    };
    for (const auto& [key, value] : options.properties) context_.shell.properties[key] = value;
    context_.shell.commands = options.shell_commands;
    context_.shell.handler = options.shell_handler;
    context_.mirror.Configure(options.mirror, options.model, &context_.log, &context_.files,
                              [this](const std::string& spec, std::string* error) {
                                  return OpenReverseStream(spec, error);
                              });
    if (options.mirror.enabled) {
        ShellHandler scripted = options.shell_handler;
        // With mirroring on, a command line the mirror recognises runs in the mirror. Any other
        // line goes to the test's handler, and nullopt is returned when there is none.
        context_.shell.handler = [this, scripted](const std::string& command,
                                                  ShellIo& io) -> std::optional<int> {
            std::vector<std::string> words = SplitShellWords(command);
            if (IsServerCommandLine(words)) return context_.mirror.Run(words, io);
            if (scripted) return scripted(command, io);
            return std::nullopt;
        };
    }
    context_.shell.files = &context_.files;
    context_.packages.SetOptions(options.packages);
    context_.shell.packages = &context_.packages;
    context_.request_disappear = [this] { return OnDisappearRequest(); };
    // Pairing starts before the main listener, so a pairing failure leaves no adb port open.
    if (options.pairing.enabled && !StartPairing(error)) return false;
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    return Listen(options.port, error);
}

bool DeviceSimulator::StartPairing(std::string* error) {
    pairing_server_ = std::make_unique<PairingServer>(context_.options.pairing);
    pairing_server_->SetOnPaired([this](const std::string& public_key) {
        TrustedKey key;
        std::string parse_error;
        if (!TrustedKey::Parse(public_key, &key, &parse_error)) {
            context_.log.Add(0, log_kind::kPairing, "paired, key refused: " + parse_error);
            return;
        }
        context_.Trust(key);
        context_.log.Add(0, log_kind::kPairing, "paired, key trusted");
    });
    if (!pairing_server_->Start(error)) {
        *error = "pairing: " + *error;
        return false;
    }
    return true;
}

uint16_t DeviceSimulator::pairing_port() const {
    return pairing_server_ ? static_cast<uint16_t>(pairing_server_->port()) : 0;
}

std::vector<PairingSession> DeviceSimulator::PairingSessions() const {
    return pairing_server_ ? pairing_server_->sessions() : std::vector<PairingSession>();
}

bool DeviceSimulator::Listen(uint16_t port, std::string* error) {
    // Non-blocking, so accept4 after poll cannot hang if the pending connection has gone. The
    // eventfd is the signal Disappear uses to end AcceptLoop.
    android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    android::base::unique_fd wake(eventfd(0, EFD_CLOEXEC));
    if (fd < 0 || wake < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    // Lets Reappear bind the same port again.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd.get(), 16) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
        return false;
    }
    socklen_t length = sizeof(address);
    // With port 0 the system picks the port; storing it in port_ is what lets Reappear reuse it.
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = ntohs(address.sin_port);
    listener_ = std::move(fd);
    listener_wake_ = std::move(wake);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void DeviceSimulator::AcceptLoop() {
    int listener;
    int wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener = listener_.get();
        wake = listener_wake_.get();
    }
    while (true) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        // An interrupted poll leaves revents at 0, so the loop reaches accept4, which fails
        // without blocking, and starts over.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // The eventfd is never read, so once woken it stays readable and the loop ends.
        if (fds[1].revents != 0) return;
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        android::base::unique_fd fd(
                accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (fd < 0) continue;  // gone before it was accepted, or no connection yet
        int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Finished connections are dropped only here, when a new one arrives, so connections_ can
        // hold finished ones in between.
        ReapFinished();
        char address[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
        std::lock_guard<std::mutex> lock(mutex_);
        int id = next_connection_id_++;
        context_.log.Add(id, log_kind::kAccept,
                         std::string(address) + ":" + std::to_string(ntohs(peer.sin_port)));
        auto connection = std::make_shared<DeviceConnection>(&context_, id, std::move(fd));
        connection->Start();
        connections_.push_back(connection);
    }
}

void DeviceSimulator::ReapFinished() {
    std::vector<std::shared_ptr<DeviceConnection>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished()) {
                finished.push_back(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Stopped after mutex_ is released, so other users of that lock are not held up while each
    // connection stops.
    for (auto& connection : finished) connection->Stop();
}

void DeviceSimulator::Disappear() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    // Running programs end with the device, before its connections wait for them.
    context_.mirror.StopAll(true);
    std::thread accept_thread;
    std::vector<std::shared_ptr<DeviceConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t one = 1;
        // Wakes AcceptLoop's poll; skipped when there is no listener, as after an earlier
        // Disappear.
        if (listener_wake_ >= 0 && write(listener_wake_.get(), &one, sizeof(one)) < 0) {
            // Only a full counter fails, and then the loop is being woken already.
        }
        accept_thread = std::move(accept_thread_);
    }
    // Joined without mutex_ held, since AcceptLoop takes mutex_ for every connection it adds and
    // could otherwise never finish.
    if (accept_thread.joinable()) accept_thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_.reset();
        listener_wake_.reset();
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection->Stop();
    context_.mirror.AllowNew();
}

bool DeviceSimulator::Reappear(std::string* error) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    uint16_t port;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A live listener means the device is already back, which counts as success.
        if (listener_ >= 0) return true;
        port = port_;
    }
    return Listen(port, error);
}

bool DeviceSimulator::OnDisappearRequest() {
    std::lock_guard<std::mutex> lock(fault_mutex_);
    // A second request, or one after Stop has begun, returns false and starts nothing.
    if (disappear_requested_ || stopping_) return false;  // once per device
    disappear_requested_ = true;
    // The teardown runs on a thread of its own, so the requesting caller returns at once instead
    // of stopping every connection itself.
    fault_thread_ = std::thread([this] {
        Disappear();
        context_.log.Add(0, log_kind::kFault, "disappeared");
        int delay = context_.options.faults.reappear_after_ms;
        // A negative delay leaves the device gone until Reappear is called directly.
        if (delay < 0) return;
        {
            std::unique_lock<std::mutex> lock(fault_mutex_);
            // Waits out the delay, but returns early without reappearing once Stop sets stopping_.
            if (fault_changed_.wait_for(lock, std::chrono::milliseconds(delay),
                                        [this] { return stopping_; })) {
                return;
            }
        }
        std::string error;
        context_.log.Add(0, log_kind::kFault,
                         Reappear(&error) ? "reappeared" : "reappear failed: " + error);
    });
    return true;
}

void DeviceSimulator::Stop() {
    std::thread fault_thread;
    {
        std::lock_guard<std::mutex> lock(fault_mutex_);
        // Set under fault_mutex_, so OnDisappearRequest can no longer start a fault thread, and a
        // thread waiting out its delay wakes and returns.
        stopping_ = true;
        fault_changed_.notify_all();
        fault_thread = std::move(fault_thread_);
    }
    // Joined without fault_mutex_ held, because the fault thread takes that lock during its delay.
    if (fault_thread.joinable()) fault_thread.join();
    if (pairing_server_) pairing_server_->Stop();
    // Runs last, and also works after the fault thread already made the device disappear: with no
    // listener left it only stops what remains.
    Disappear();
}

uint16_t DeviceSimulator::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

std::vector<std::shared_ptr<DeviceConnection>> DeviceSimulator::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<DeviceConnection>> open;
    for (const auto& connection : connections_) {
        // Finished connections stay listed until the next accept reaps them, so they are filtered
        // out here.
        if (!connection->finished()) open.push_back(connection);
    }
    return open;
}

size_t DeviceSimulator::connection_count() const {
    return Connections().size();
}

std::vector<ReverseTunnel> DeviceSimulator::ReverseTunnels() const {
    std::vector<ReverseTunnel> tunnels;
    for (const auto& connection : Connections()) {
        for (ReverseTunnel& tunnel : connection->Tunnels()) tunnels.push_back(std::move(tunnel));
    }
    return tunnels;
}

std::shared_ptr<DeviceStream> DeviceSimulator::OpenReverseStream(
        const std::string& device_spec, std::string* error, std::chrono::milliseconds timeout) {
    for (const auto& connection : Connections()) {
        if (connection->HasTunnel(device_spec)) {
            return connection->OpenThroughTunnel(device_spec, timeout, error);
        }
    }
    *error = "no reverse tunnel for '" + device_spec + "'";
    return nullptr;
}

int DeviceSimulator::AcceptPendingKeys() {
    int accepted = 0;
    for (const auto& connection : Connections()) {
        if (connection->AcceptPendingKey()) ++accepted;
    }
    return accepted;
}

}  // namespace devsim
