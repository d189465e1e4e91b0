#pragma once

// The process-wide scheduler that dials failed TCP devices again in the
// background: first after 250 ms, then every 3 s, 21 attempts in all.

#include <stddef.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "adb/transport.h"

struct ReconnectAttempt {
    atransport* transport;
    std::chrono::steady_clock::time_point deadline;
    size_t attempts_left;

    // By deadline; equal deadlines by transport address.
    bool operator<(const ReconnectAttempt& rhs) const;
};

class TransportReconnector {
  public:
    // Event-loop thread: starts the reconnector's thread.
    void Start();
    // Event-loop thread: ends the thread and removes every queued transport.
    // An attempt in flight is not waited for: its transport is removed when
    // it ends. Later Track calls do nothing.
    void Stop();
    // Wakes the thread (it then drops kicked transports at once).
    void Wake();
    // Event-loop thread: queues a first attempt 250 ms from now.
    void Track(atransport* t);
    // Drops every queued transport without removing it, and makes an attempt
    // in flight drop its transport too; used when the server restarts and
    // the transports' lists are forgotten.
    void Forget();

    // Body of the reconnector's thread.
    void Run();

  private:
    std::mutex mutex_;
    bool running_ = true;
    std::thread thread_;
    std::condition_variable cv_;
    std::set<ReconnectAttempt> queue_;
    // True while Run calls a transport's reconnect callback.
    bool attempt_in_flight_ = false;
    // Bumped by Forget; an attempt started under an older generation drops
    // its transport.
    unsigned generation_ = 0;
};

// Never destroyed.
extern TransportReconnector& transport_reconnector;

// Tests only: the delay before the first attempt (250 ms) and between
// attempts (3 s).
void set_reconnect_delays_for_testing(std::chrono::milliseconds first,
                                      std::chrono::milliseconds retry);
