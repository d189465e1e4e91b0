#pragma once

// A device's open of a host port. The event loop never waits on the host
// end: the connect starts without blocking and completes from the loop, and
// a connect that does not complete within a bound fails on its own, so that
// a port whose accept queue another user keeps full stalls only the stream
// that asked for it.

#include <chrono>
#include <functional>
#include <string_view>

#include <android-base/unique_fd.h>

struct atransport;

// The connected descriptor, or an empty one when the connect failed, the
// name may not be opened, or the bound passed.
using ServiceConnectDone = std::function<void(android::base::unique_fd fd)>;

// Loop thread. Connects `name` for a stream of t and calls `done` once on
// the loop thread: at once when the outcome is known at once, later
// otherwise, never when t's connects are dropped first. A device may open
// only this host's loopback TCP ports ("tcp:PORT", "tcp:localhost:PORT"):
// any other name would let it dial any address or local-domain socket of
// the host.
void start_service_connect(std::string_view name, atransport* t, ServiceConnectDone done);

// Loop thread: t went offline; its pending connects end without a call.
void drop_service_connects(atransport* t);

// Server restart: forgets every pending connect without touching its
// event-loop record (the old loop's context closes those descriptors).
void forget_service_connects_of_old_server();

// Loop thread: connects started and not yet ended.
size_t pending_service_connect_count();

// Tests only: the bound on one connect (8 s); applies to connects started
// afterwards.
void set_service_connect_bound_for_testing(std::chrono::milliseconds bound);
