#pragma once

#include <chrono>
#include <cstddef>
#include <list>

namespace httpserver {

// Keeps slow or idle clients from holding the server. A request starts at
// the connection's accept, or at the end of the previous response on a
// kept-alive connection, and its whole header must be in within a deadline
// of its start, however it trickles. At the connection limit a new
// connection takes the place of the oldest one still waiting for its
// header instead of being turned away; when none is waiting, it takes the
// place of the one whose request started longest ago, once that request is
// older than the header deadline: a client that reads its response a
// few bytes at a time is never idle, and would otherwise keep its place for
// as long as it likes. A kept-alive client's earlier requests do not count
// against its current one.
//
// Connections are ended by shutting their socket down, which the serving
// loop then sees and closes as any ended connection. Every call must come
// from the one thread that runs the serving loop (or come once it has
// ended), so that a socket is never shut down after the loop closed it: a
// closed connection is forgotten, through closed(), before its socket is.
class ConnectionGuard {
  public:
    using Clock = std::chrono::steady_clock;
    // Kept by the caller as a handle only.
    struct Connection {
        int fd;
        Clock::time_point started;  // the current request's start
        bool waiting;  // for a request's header
        bool ended;  // shut down by the guard
        std::list<Connection>::iterator self;
    };

    ConnectionGuard(size_t limit, Clock::duration headerDeadline);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Before a new connection is taken: at the limit, the oldest connection
    // still waiting for a header is ended to make room, or else the one
    // busy with the oldest request, when that request started at least the
    // header deadline ago. False (turn the new one away) when every
    // connection at the limit is busy with a request newer than that.
    bool admit(Clock::time_point now);
    // A connection was taken, with its socket.
    Connection* opened(int fd, Clock::time_point now);
    // Its request's header is complete: no deadline until the response ends.
    static void headerComplete(Connection* connection);
    // Its response ended and it stays open for another request, which
    // starts `now`.
    void responseDone(Connection* connection, Clock::time_point now);
    // The serving loop closes it (its socket is still open).
    void closed(Connection* connection);

    // Ends every connection whose header is late; returns the next deadline
    // of those still waiting (Clock::time_point::max() when none).
    Clock::time_point endLateRequests(Clock::time_point now);

    size_t count() const;  // connections not yet ended by the guard

  private:
    void end(Connection& connection);

    size_t limit_;
    Clock::duration deadline_;
    std::list<Connection> connections_;  // oldest first
    size_t ended_ = 0;  // shut down, not yet closed
};

}  // namespace httpserver
