#pragma once

// An event loop with the transport registration on a thread of its own, and
// transports registered over socket pairs whose other end a test drives as
// the device. Also records the log lines and the status reports.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/fdevent/fdevent.h"
#include "adb/transport.h"

// Every log line of the process from construction on (and still to standard error).
class LogCapture {
  public:
    LogCapture();
    std::vector<std::string> Lines() const;
    // Lines that contain the text.
    size_t Count(const std::string& text) const;
    // Waits until Count(text) >= n.
    bool WaitForCount(const std::string& text, size_t n,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Index of the first line containing text, or -1.
    long IndexOf(const std::string& text) const;
};

struct StatusReport {
    std::string serial;
    std::string state;
    bool on_loop_thread;
};

class TransportHarness {
  public:
    TransportHarness();
    ~TransportHarness();

    // Runs fn on the loop thread and returns its result.
    template <typename Fn>
    auto Run(Fn fn) -> decltype(fn()) {
        using Result = decltype(fn());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        std::future<Result> result = task->get_future();
        fdevent_post_to_loop([task] { (*task)(); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the event loop did not run a task within 10 s";
            std::abort();
        }
        return result.get();
    }

    // A transport over one end of a new socket pair, registered through the
    // loop (which starts its connection and sends CNXN); *device gets the
    // other end.
    atransport* AddTransport(const std::string& serial, android::base::unique_fd* device,
                             TransportType type = kAnyTransport);

    // Reads the host's CNXN on device and answers with the device's CNXN;
    // true once the transport is online.
    bool Handshake(atransport* t, int device, uint32_t version = 0x01000001,
                   uint32_t max_payload = 0x100000, const std::string& banner = "");

    bool Registered(const atransport* t);
    bool Online(atransport* t);

    std::vector<StatusReport> Statuses();
    pid_t loop_tid() const { return loop_tid_; }

  private:
    std::thread thread_;
    pid_t loop_tid_ = 0;
    std::mutex status_mutex_;
    std::vector<StatusReport> statuses_;
};

// Polls until pred holds or the bound has passed.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds bound = std::chrono::seconds(10));
