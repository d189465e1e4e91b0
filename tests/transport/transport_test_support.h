#pragma once

// Shared pieces of the transport tests: an event loop on its own thread with
// the registration socket pair, a connection that only counts what is done to
// it, and helpers that register transports through the real hand-over.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adb/connection.h"
#include "adb/packet.h"
#include "adb/transport.h"

class FakeConnection : public Connection {
  public:
    bool Write(std::unique_ptr<apacket> packet) override;
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    bool DoTlsHandshake(RSA*, std::string*) override { return false; }
    void Reset() override { ++resets; }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> resets{0};

    std::vector<uint32_t> written_commands();

  private:
    std::mutex mutex_;
    std::vector<uint32_t> written_;
};

// Runs the event loop on a thread of its own, after setting up the
// registration socket pair, until destroyed.
class LoopThread {
  public:
    LoopThread();
    ~LoopThread();

    // Runs fn on the loop thread and waits for it.
    void Run(const std::function<void()>& fn);

  private:
    std::thread thread_;
};

// Polls until pred holds or the bound (generous) has passed.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds bound = std::chrono::seconds(10));

bool InTransportList(const atransport* t);
bool InPendingList(const atransport* t);

// A transport made as add_socket_transport makes one, but over a
// FakeConnection, and registered through the loop; returns once it is in
// transport_list.
atransport* RegisterFake(const std::string& serial, TransportType type,
                         std::shared_ptr<FakeConnection>* connection = nullptr,
                         ReconnectCallback reconnect = nullptr,
                         ConnectionState state = kCsOffline);

// A transport placed in transport_list directly, without a loop (for the
// listing and selection tests).
atransport* ListDirectly(const std::string& serial, TransportType type, ConnectionState state);
