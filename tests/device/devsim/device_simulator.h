// A simulated Android device that speaks adb over TCP on 127.0.0.1, for
// end-to-end tests. Each accepted connection is one adb connection with its
// own threads; several simulators can run in one process on different ports.
//
//   devsim::DeviceOptions options;
//   options.auth = devsim::AuthPolicy::kRequireKey;
//   options.trusted_keys = {public_key_text};
//   devsim::DeviceSimulator device(options);
//   std::string error;
//   ASSERT_TRUE(device.Start(&error)) << error;
//   ... connect to 127.0.0.1:device.port() ...
//   device.log().WaitForEntry(devsim::log_kind::kShell, "echo hi", 10s);
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

#include "devsim/device_connection.h"
#include "devsim/device_context.h"
#include "devsim/device_log.h"
#include "devsim/device_options.h"
#include "devsim/device_stream.h"

namespace devsim {

class DeviceSimulator {
  public:
    explicit DeviceSimulator(DeviceOptions options);
    ~DeviceSimulator();

    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Checks the options (trusted keys must parse), then listens.
    bool Start(std::string* error);
    // Closes the listener and every connection; idempotent.
    void Stop();

    uint16_t port() const;
    DeviceLog& log() { return context_.log; }
    DeviceFileSystem& files() { return context_.files; }
    PackageManager& packages() { return context_.packages; }
    // The mirroring servers started on the device (options().mirror).
    MirrorServers& mirror() { return context_.mirror; }
    const DeviceOptions& options() const { return context_.options; }

    // Connections currently open.
    size_t connection_count() const;
    // Reverse tunnels of all open connections.
    std::vector<ReverseTunnel> ReverseTunnels() const;
    // Opens a stream to the host through the reverse tunnel whose device-side
    // address is device_spec, as a device-side program connecting to
    // that socket would. Null with an error when there is no such tunnel or
    // the host refuses.
    std::shared_ptr<DeviceStream> OpenReverseStream(
            const std::string& device_spec, std::string* error,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The pairing server's port (options().pairing.enabled), else 0.
    uint16_t pairing_port() const;
    // What each finished pairing connection showed, in order.
    std::vector<PairingSession> PairingSessions() const;

    // The device's user allows the public keys the host offered and that are
    // still pending; returns how many connections went online.
    int AcceptPendingKeys();

    // Closes the listener and every connection: the host sees the device vanish.
    void Disappear();
    // Listens again on the same port.
    bool Reappear(std::string* error);
    // The disappear fault logs "disappeared" and "reappeared" (kind "fault",
    // connection 0) when each step is done.

  private:
    bool StartPairing(std::string* error);
    bool Listen(uint16_t port, std::string* error);
    void AcceptLoop();
    void ReapFinished();
    std::vector<std::shared_ptr<DeviceConnection>> Connections() const;
    bool OnDisappearRequest();

    DeviceContext context_;
    std::unique_ptr<PairingServer> pairing_server_;  // set by Start when pairing is enabled

    // Serialises Start, Disappear and Reappear (a test and the fault thread may race).
    std::mutex lifecycle_mutex_;
    mutable std::mutex mutex_;  // the listener, the connections, the port
    android::base::unique_fd listener_;
    android::base::unique_fd listener_wake_;  // an eventfd that ends the accept loop
    std::thread accept_thread_;
    uint16_t port_ = 0;
    int next_connection_id_ = 1;
    std::vector<std::shared_ptr<DeviceConnection>> connections_;

    // The disappear-and-reappear fault runs on a thread of its own.
    std::mutex fault_mutex_;
    std::condition_variable fault_changed_;
    bool stopping_ = false;
    bool disappear_requested_ = false;
    std::thread fault_thread_;
};

}  // namespace devsim
