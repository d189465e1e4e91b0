#pragma once

// The host sides of the reverse tunnels that clients set up on each
// transport. A device may open a stream to the host only towards one of
// them: anything else would let a device (or whoever poses as it) dial the
// host's own services, such as the server's smart-socket port.

#include <string_view>

struct atransport;

// Notes a device service a client opens on t: "reverse:forward:[norebind:]
// REMOTE;LOCAL" records LOCAL for REMOTE (norebind keeps an existing entry),
// "reverse:killforward:REMOTE" drops REMOTE, "reverse:killforward-all" drops
// every entry of t. Other services are ignored.
void note_reverse_tunnel_request(const atransport* t, std::string_view service);

// Whether host_spec is the host side of a reverse tunnel recorded on t.
bool is_reverse_tunnel_target(const atransport* t, std::string_view host_spec);
