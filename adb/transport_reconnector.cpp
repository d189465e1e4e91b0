// Teardown after a connection failure, and the background reconnection of
// TCP devices that nobody asked to disconnect.

#include "adb/transport_reconnector.h"

#include <atomic>
#include <optional>
#include <vector>

#include <android-base/logging.h>

#include "adb/adb_trace.h"
#include "adb/connection.h"
#include "adb/fdevent/fdevent.h"

// Never destroyed: its thread may outlive every server start.
TransportReconnector& transport_reconnector = *new TransportReconnector();

namespace {

std::atomic<int64_t> first_attempt_delay_ms{250};
std::atomic<int64_t> retry_delay_ms{3000};
constexpr size_t kFurtherAttempts = 20;

std::chrono::milliseconds first_attempt_delay() {
    return std::chrono::milliseconds(first_attempt_delay_ms.load());
}

std::chrono::milliseconds retry_delay() {
    return std::chrono::milliseconds(retry_delay_ms.load());
}

}  // namespace

void set_reconnect_delays_for_testing(std::chrono::milliseconds first,
                                      std::chrono::milliseconds retry) {
    first_attempt_delay_ms.store(first.count());
    retry_delay_ms.store(retry.count());
}

bool ReconnectAttempt::operator<(const ReconnectAttempt& rhs) const {
    if (deadline != rhs.deadline) return deadline < rhs.deadline;
    return std::less<atransport*>()(transport, rhs.transport);
}

void TransportReconnector::Start() {
    fdevent_assert_loop_thread();
    thread_ = std::thread([this] { Run(); });
}

void TransportReconnector::Stop() {
    fdevent_assert_loop_thread();
    bool attempt_in_flight;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        attempt_in_flight = attempt_in_flight_;
    }
    Wake();
    if (thread_.joinable()) {
        // A dial can take seconds; the loop thread must not wait for it. The
        // thread takes no new attempt once running is false, so without one
        // in flight it ends at once.
        if (attempt_in_flight) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    std::lock_guard<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
        ReconnectAttempt attempt = *queue_.begin();
        queue_.erase(queue_.begin());
        remove_transport_entry(attempt.transport);
    }
}

void TransportReconnector::Wake() {
    // Passing through the mutex orders this wake-up after the thread's last
    // look at the queue, so a kick between that look and its wait is not lost.
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_one();
}

void TransportReconnector::Track(atransport* t) {
    fdevent_assert_loop_thread();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        std::optional<size_t> unanswered = t->unanswered_reconnect_attempts_left;
        t->unanswered_reconnect_attempts_left.reset();
        if (!unanswered) {
            queue_.insert({t, std::chrono::steady_clock::now() + first_attempt_delay(),
                           kFurtherAttempts});
        } else if (*unanswered == 0) {
            // The last reconnection reached the port, but never the device.
            LOG(INFO) << "transport " << t->serial_name()
                      << " never answered its reconnections; giving up on it";
            remove_transport_entry(t);
            return;
        } else {
            queue_.insert({t, std::chrono::steady_clock::now() + retry_delay(), *unanswered - 1});
        }
    }
    cv_.notify_one();
}

void TransportReconnector::Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    ++generation_;
}

void TransportReconnector::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        if (!running_) return;

        // Kicked transports go at once, whatever their deadline. This look
        // comes before every wait, so a kick made while this thread was busy
        // (or not yet waiting) is not left until the next deadline.
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->transport->kicked()) {
                D_TRACE(TRANSPORT) << "transport " << it->transport->serial
                                   << " was kicked. giving up on it.";
                remove_transport_entry(it->transport);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }

        if (queue_.empty()) {
            cv_.wait(lock);
            continue;
        }
        if (queue_.begin()->deadline > std::chrono::steady_clock::now()) {
            cv_.wait_until(lock, queue_.begin()->deadline);
            continue;
        }

        ReconnectAttempt attempt = *queue_.begin();
        queue_.erase(queue_.begin());
        unsigned generation = generation_;
        attempt_in_flight_ = true;
        lock.unlock();

        atransport* t = attempt.transport;
        D_TRACE(TRANSPORT) << "attempting to reconnect " << t->serial;
        ReconnectResult result = t->Reconnect();

        lock.lock();
        attempt_in_flight_ = false;
        if (generation != generation_) {
            // The server restarted meanwhile and forgot this transport: its
            // new connection (if any) stays unstarted and nothing is written
            // to the new server about it.
            continue;
        }
        if (!running_) {
            // Stopped meanwhile: it goes like the transports that were queued.
            remove_transport_entry(t);
            return;
        }
        switch (result) {
            case ReconnectResult::TryAgain:
                D_TRACE(TRANSPORT) << "attempting to reconnect " << t->serial << " failed.";
                if (attempt.attempts_left == 0) {
                    D_TRACE(TRANSPORT) << "transport " << t->serial
                                       << " exceeded the number of retry attempts. giving up on it.";
                    remove_transport_entry(t);
                } else {
                    queue_.insert({t, std::chrono::steady_clock::now() + retry_delay(),
                                   attempt.attempts_left - 1});
                }
                break;
            case ReconnectResult::Reconnected:
                if (t->kicked()) {
                    // Disconnected while the attempt ran: a re-registered
                    // transport could never be kicked again, so it goes.
                    D_TRACE(TRANSPORT) << "transport " << t->serial
                                       << " was kicked. giving up on it.";
                    remove_transport_entry(t);
                } else {
                    D_TRACE(TRANSPORT) << "reconnection to " << t->serial << " succeeded.";
                    // Counts as an attempt until the device answers on it.
                    t->unanswered_reconnect_attempts_left = attempt.attempts_left;
                    queue_transport_registration(t);
                }
                break;
            case ReconnectResult::GiveUp:
                D_TRACE(TRANSPORT) << "cancelling reconnection attempt to " << t->serial << ".";
                remove_transport_entry(t);
                break;
        }
    }
}

void destroy_transport(atransport* t) {
    fdevent_assert_loop_thread();
    CHECK(t != nullptr);

    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    LOG(INFO) << "destroying transport " << t->serial_name();
    std::shared_ptr<Connection> connection = t->connection();
    if (connection) connection->Stop();

    if (t->IsTcpDevice() && !t->kicked()) {
        D_TRACE(TRANSPORT) << "transport: " << t->serial << " destroy (attempting reconnection)";
        t->ForgetAuthKeys();
        transport_reconnector.Track(t);
    } else {
        D_TRACE(TRANSPORT) << "transport: " << t->serial << " destroy (kicking and closing)";
        remove_transport_entry(t);
    }
}
