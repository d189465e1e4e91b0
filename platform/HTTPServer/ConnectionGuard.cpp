#include "HTTPServer/ConnectionGuard.h"

#include <sys/socket.h>

#include <algorithm>

namespace httpserver {

ConnectionGuard::ConnectionGuard(size_t limit, Clock::duration headerDeadline)
    : limit_(limit), deadline_(headerDeadline) {}

bool ConnectionGuard::admit(Clock::time_point now) {
    if (count() < limit_) return true;
    for (Connection& connection : connections_) {
        if (!connection.ended && connection.waiting) {
            end(connection);
            return true;
        }
    }
    // Every one is busy. A request that started a header deadline's time ago
    // has had its fair turn; a newer one keeps its place, so that a flood of
    // new connections cannot cut every response short.
    Connection* longest = nullptr;
    for (Connection& connection : connections_) {
        if (!connection.ended && (!longest || connection.started < longest->started)) longest = &connection;
    }
    if (!longest || longest->started + deadline_ > now) return false;
    end(*longest);
    return true;
}

ConnectionGuard::Connection* ConnectionGuard::opened(int fd, Clock::time_point now) {
    connections_.push_back(Connection{fd, now, true, false, {}});
    Connection& connection = connections_.back();
    connection.self = std::prev(connections_.end());
    return &connection;
}

void ConnectionGuard::headerComplete(Connection* connection) {
    connection->waiting = false;
}

void ConnectionGuard::responseDone(Connection* connection, Clock::time_point now) {
    // It keeps its place among the oldest while it waits: a connection that
    // asks again is no newer than when it came.
    connection->waiting = true;
    connection->started = now;
}

void ConnectionGuard::closed(Connection* connection) {
    if (connection->ended) --ended_;
    connections_.erase(connection->self);
}

ConnectionGuard::Clock::time_point ConnectionGuard::endLateRequests(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    for (Connection& connection : connections_) {
        if (connection.ended || !connection.waiting) continue;
        Clock::time_point deadline = connection.started + deadline_;
        if (deadline <= now) {
            end(connection);
        } else {
            next = std::min(next, deadline);
        }
    }
    return next;
}

size_t ConnectionGuard::count() const {
    return connections_.size() - ended_;
}

void ConnectionGuard::end(Connection& connection) {
    // The loop sees the end of the stream and closes the connection itself.
    shutdown(connection.fd, SHUT_RDWR);
    connection.ended = true;
    ++ended_;
}

}  // namespace httpserver
