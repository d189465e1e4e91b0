/*
 * Runs the loop on poll(2). Each pass rebuilds the descriptor list from the registry, waits up to
 * the nearest deadline, turns the results into events and hands them to DispatchEvents. Other
 * threads interrupt the wait by writing a byte to a socket pair whose read end is registered as an
 * ordinary record; the callback of that record just drains the bytes. Because the list is rebuilt
 * every pass, changing a record's requested events needs no wake-up.
 */
#include "fdevent/fdevent_poll.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb_trace.h"
#include "adb_utils.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// Reads once per wake-up. Any bytes left over keep the socket readable, so the next pass returns
// straight away and reads again.
void drain_wake_socket(int fd, unsigned, void*) {
    char buf[1024];
    ssize_t rc;
    do {
        rc = read(fd, buf, sizeof(buf));
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) {
        PLOG(FATAL) << "failed to read from fdevent interrupt fd";
    }
}

short poll_events_for(unsigned state) {
    short events = 0;
    if (state & FDE_READ) events |= POLLIN;
    if (state & FDE_WRITE) events |= POLLOUT;
    if (state & FDE_ERROR) events |= POLLERR;
    return events;
}

unsigned fde_events_for(short revents) {
    unsigned events = 0;
    if (revents & POLLIN) events |= FDE_READ;
    if (revents & POLLOUT) events |= FDE_WRITE;
    // A hang-up or error is reported whether it was requested or not.
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) events |= FDE_READ | FDE_ERROR;
    return events;
}

std::string describe_pollfds(const std::vector<pollfd>& pollfds) {
    std::string text;
    for (const pollfd& pfd : pollfds) {
        std::string requested;
        if (pfd.events & POLLIN) requested += "R";
        if (pfd.events & POLLOUT) requested += "W";
        text += StringPrintf(" %d(%s)", pfd.fd, requested.c_str());
    }
    return text;
}

}  // namespace

fdevent_context_poll::fdevent_context_poll() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        PLOG(FATAL) << "failed to create fdevent interrupt socketpair";
    }
    // fds[0] is kept for Wake to write to and fds[1] is watched. Both are made nonblocking so that
    // neither side can stall the loop.
    unique_fd write_end(fds[0]);
    unique_fd read_end(fds[1]);
    if (!set_fd_blocking_mode(fds[0], false) || !set_fd_blocking_mode(fds[1], false)) {
        PLOG(FATAL) << "failed to make fdevent interrupt socket nonblocking";
    }

    wake_fd_ = std::move(write_end);
    // Installed before any loop runs, so it becomes the first record, the one WatchCount leaves
    // out.
    fdevent* fde = Watch(std::move(read_end), drain_wake_socket, nullptr);
    CHECK(fde != nullptr);
    Enable(fde, FDE_READ);
}

fdevent_context_poll::~fdevent_context_poll() = default;

void fdevent_context_poll::SetEvents(fdevent* fde, unsigned events) {
    AssertLoopThread();
    fde->state = static_cast<uint16_t>(events);
    // No wake-up needed: every pass rebuilds its descriptor list, and only
    // the loop thread gets here once the loop runs.
    D_TRACE(FDEVENT) << StringPrintf("fdevent_set: %s, events = %u", fdevent_describe(fde).c_str(),
                                     events);
}

size_t fdevent_context_poll::WatchCount() {
    // Subtracts the wake record that the constructor installed.
    return installed_fdevents_.size() - 1;
}

void fdevent_context_poll::Wake() {
    // Any byte will do, since only readability matters.
    static const char byte = 0;
    ssize_t rc;
    do {
        rc = write(wake_fd_.get(), &byte, 1);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0) {
        PLOG(FATAL) << "fdevent interrupt fd was closed?";
    } else if (rc == -1 && errno != EAGAIN) {
        // EAGAIN: the socket is full of earlier wake bytes, so the loop is due to wake anyway.
        PLOG(FATAL) << "failed to write to fdevent interrupt fd";
    }
}

void fdevent_context_poll::Run() {
    LoopScope loop(this);

    while (!TerminateRequested()) {
        D_TRACE(FDEVENT) << "--- --- waiting for events";

        pollfds_.clear();
        for (const auto& [fd, fde] : installed_fdevents_) {
            pollfds_.push_back(pollfd{fd, poll_events_for(fde.state), 0});
        }
        CHECK(!pollfds_.empty());
        D_TRACE(FDEVENT) << StringPrintf("poll(), pollfds = %s", describe_pollfds(pollfds_).c_str());

        auto deadline = NextDeadline();
        // With no deadline this is -1, which waits indefinitely. A deadline above INT_MAX
        // milliseconds is clamped to fit poll's int argument.
        int timeout_ms = deadline ? static_cast<int>(std::min<int64_t>(deadline->count(), INT_MAX))
                                  : -1;
        int ret;
        do {
            ret = poll(pollfds_.data(), pollfds_.size(), timeout_ms);
        } while (ret == -1 && errno == EINTR);
        // Any poll failure other than EINTR ends Run; LoopScope then releases the loop mutex, so
        // WaitForLoopEnd reports the loop as ended.
        if (ret == -1) {
            PLOG(ERROR) << "poll(), ret = " << ret;
            return;
        }

        // One timestamp serves the whole pass: for the deadline checks and as the new last_active
        // of every record that had an event.
        auto post_poll = std::chrono::steady_clock::now();
        for (const pollfd& pfd : pollfds_) {
            unsigned events = fde_events_for(pfd.revents);
            // No callback has run since the list was built, so every polled descriptor is still
            // registered.
            auto it = installed_fdevents_.find(pfd.fd);
            CHECK(it != this->installed_fdevents_.end());
            fdevent* fde = &it->second;

            // A deadline counts only in a pass without other events.
            if (events == 0 && fde->timeout && fde->last_active + *fde->timeout < post_poll) {
                events = FDE_TIMEOUT;
            }
            if (events != 0) {
                D_TRACE(FDEVENT) << StringPrintf("%s got events %x",
                                                 fdevent_describe(fde).c_str(), events);
                events_.push_back(fdevent_event{fde, events});
                // Any event, a timeout included, restarts the record's deadline. A record with a
                // 100 ms deadline and traffic every 50 ms therefore never times out.
                fde->last_active = post_poll;
            }
        }

        // events_ is cleared after dispatch but keeps its capacity for the next pass.
        DispatchEvents(events_);
        events_.clear();
    }
}
