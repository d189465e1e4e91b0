/*
 * Keeps, for each transport id, a map from a reverse tunnel's remote spec to its local host spec.
 * note_reverse_tunnel_request fills the map from the services that clients open, and
 * is_reverse_tunnel_target reads it. A single mutex guards the whole table. The mutex and the
 * table are heap objects that are never freed, so they stay usable while the process exits.
 */
#include "adb/reverse_tunnels.h"

#include <map>
#include <mutex>
#include <string>

#include "adb/transport.h"

namespace {

// Keyed by transport id, which is never reused, so an entry can never be
// inherited by a later transport at the same address.
using TunnelTable = std::map<uint64_t, std::map<std::string, std::string, std::less<>>>;

std::mutex& tunnel_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

TunnelTable& tunnel_table() {
    static auto* table = new TunnelTable();
    return *table;
}

// substr clamps to a shorter text, so a text shorter than the prefix simply fails to match.
bool strip_prefix(std::string_view* text, std::string_view prefix) {
    if (text->substr(0, prefix.size()) != prefix) return false;
    text->remove_prefix(prefix.size());
    return true;
}

}  // namespace

void note_reverse_tunnel_request(const atransport* t, std::string_view service) {
    if (t == nullptr || !strip_prefix(&service, "reverse:")) return;
    std::lock_guard<std::mutex> lock(tunnel_mutex());
    if (service == "killforward-all") {
        tunnel_table().erase(t->id);
        return;
    }
    // A killforward for a transport or remote that has no entry does nothing.
    if (strip_prefix(&service, "killforward:")) {
        auto found = tunnel_table().find(t->id);
        if (found != tunnel_table().end()) {
            auto entry = found->second.find(service);
            if (entry != found->second.end()) found->second.erase(entry);
        }
        return;
    }
    if (!strip_prefix(&service, "forward:")) return;
    // "reverse:forward:norebind:tcp:5000;tcp:6000" gives remote "tcp:5000" and local "tcp:6000".
    // With norebind, emplace keeps any entry that already exists for the remote.
    bool no_rebind = strip_prefix(&service, "norebind:");
    size_t split = service.find(';');
    // A spec with no ';', an empty remote or an empty local is ignored. These checks come before
    // operator[] below, so a rejected spec creates no empty map.
    if (split == std::string_view::npos || split == 0 || split + 1 == service.size()) return;
    std::string remote(service.substr(0, split));
    std::string local(service.substr(split + 1));
    auto& tunnels = tunnel_table()[t->id];
    if (no_rebind) {
        tunnels.emplace(std::move(remote), std::move(local));
    } else {
        tunnels[std::move(remote)] = std::move(local);
    }
}

// The map is keyed by remote, so this scans the values one by one. An empty host_spec never
// matches.
bool is_reverse_tunnel_target(const atransport* t, std::string_view host_spec) {
    if (t == nullptr || host_spec.empty()) return false;
    std::lock_guard<std::mutex> lock(tunnel_mutex());
    auto found = tunnel_table().find(t->id);
    if (found == tunnel_table().end()) return false;
    for (const auto& [remote, local] : found->second) {
        if (local == host_spec) return true;
    }
    return false;
}
