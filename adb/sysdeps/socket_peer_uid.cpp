#include "adb/sysdeps/socket_peer_uid.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>

#include <android-base/stringprintf.h>

using android::base::StringPrintf;

const char kPeerNotOnThisMachine[] = "the peer's socket is not one of this machine's";

namespace {

// One end of a TCP connection, IPv4 addresses in their IPv6-mapped form so
// that an IPv4 client of a dual-stack socket matches either listing.
struct Endpoint {
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;

    bool operator==(const Endpoint& other) const {
        return port == other.port && address == other.address;
    }
};

std::array<uint8_t, 16> mapped_ipv4(const void* four_bytes) {
    std::array<uint8_t, 16> address{};
    address[10] = 0xff;
    address[11] = 0xff;
    memcpy(address.data() + 12, four_bytes, 4);
    return address;
}

std::optional<Endpoint> endpoint_of(const sockaddr_storage& ss) {
    Endpoint e;
    if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
        e.address = mapped_ipv4(&sin->sin_addr);
        e.port = ntohs(sin->sin_port);
        return e;
    }
    if (ss.ss_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        memcpy(e.address.data(), &sin6->sin6_addr, 16);
        e.port = ntohs(sin6->sin6_port);
        return e;
    }
    return std::nullopt;
}

// The kernel prints each 32-bit word of an address as one hexadecimal number
// in the machine's own byte order: read it back the same way.
bool parse_address_words(const char* hex, size_t words, uint8_t* out) {
    for (size_t i = 0; i < words; ++i) {
        char word_text[9];
        memcpy(word_text, hex + i * 8, 8);
        word_text[8] = '\0';
        char* end = nullptr;
        unsigned long value = strtoul(word_text, &end, 16);
        if (end != word_text + 8) return false;
        uint32_t word = static_cast<uint32_t>(value);
        memcpy(out + i * 4, &word, 4);
    }
    return true;
}

// "0100007F:1F90" (IPv4) or 32 hexadecimal digits, a colon and the port (IPv6).
bool parse_listed_endpoint(const char* text, bool ipv6, Endpoint* e) {
    size_t address_digits = ipv6 ? 32 : 8;
    if (strlen(text) != address_digits + 5 || text[address_digits] != ':') return false;
    uint8_t raw[16];
    if (!parse_address_words(text, address_digits / 8, raw)) return false;
    e->address = ipv6 ? std::array<uint8_t, 16>{} : mapped_ipv4(raw);
    if (ipv6) memcpy(e->address.data(), raw, 16);
    char* end = nullptr;
    unsigned long port = strtoul(text + address_digits + 1, &end, 16);
    if (*end != '\0' || port > 0xffff) return false;
    e->port = static_cast<uint16_t>(port);
    return true;
}

constexpr unsigned kTcpTimeWait = 0x06;

enum class Lookup { kFound, kNotListed, kGone, kUnreadable };

// Walks one listing for the socket whose local end is `local` and whose
// remote end is `remote`.
Lookup find_owner(const char* path, bool ipv6, const Endpoint& local, const Endpoint& remote,
                  uid_t* uid) {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path, "re"), fclose);
    // Without IPv6 there is no tcp6 listing; any other failure (out of
    // descriptors, say) leaves the owner unknown.
    if (!file) return errno == ENOENT ? Lookup::kNotListed : Lookup::kUnreadable;
    char* line = nullptr;
    size_t capacity = 0;
    Lookup result = Lookup::kNotListed;
    bool header = true;
    while (getline(&line, &capacity, file.get()) != -1) {
        if (header) {
            header = false;
            continue;
        }
        char local_text[64];
        char remote_text[64];
        unsigned state = 0;
        unsigned long owner = 0;
        // sl local remote st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        if (sscanf(line, " %*u: %63s %63s %x %*x:%*x %*x:%*x %*x %lu", local_text, remote_text,
                   &state, &owner) != 4) {
            continue;
        }
        Endpoint listed_local;
        Endpoint listed_remote;
        if (!parse_listed_endpoint(local_text, ipv6, &listed_local) ||
            !parse_listed_endpoint(remote_text, ipv6, &listed_remote)) {
            continue;
        }
        if (listed_local == local && listed_remote == remote) {
            // A socket in TIME_WAIT has no owner any more (it lists 0).
            if (state == kTcpTimeWait) {
                result = Lookup::kGone;
                continue;
            }
            *uid = static_cast<uid_t>(owner);
            result = Lookup::kFound;
            break;
        }
    }
    free(line);
    return result;
}

}  // namespace

bool socket_peer_uid(android::base::borrowed_fd fd, uid_t* uid, std::string* error) {
    sockaddr_storage ours{};
    socklen_t ours_length = sizeof(ours);
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0) {
        *error = StringPrintf("cannot read the socket's own address: %s", strerror(errno));
        return false;
    }

    if (ours.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            *error = StringPrintf("cannot read the peer's credentials: %s", strerror(errno));
            return false;
        }
        *uid = credentials.uid;
        return true;
    }

    sockaddr_storage theirs{};
    socklen_t theirs_length = sizeof(theirs);
    if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
        *error = StringPrintf("cannot read the peer's address: %s", strerror(errno));
        return false;
    }
    std::optional<Endpoint> local = endpoint_of(ours);
    std::optional<Endpoint> remote = endpoint_of(theirs);
    if (!local || !remote) {
        *error = "the socket is neither TCP over IPv4 or IPv6 nor local";
        return false;
    }

    // The peer's socket sees the connection from the other side.
    bool gone = false;
    for (bool ipv6 : {false, true}) {
        const char* path = ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp";
        switch (find_owner(path, ipv6, *remote, *local, uid)) {
            case Lookup::kFound:
                return true;
            case Lookup::kGone:
                gone = true;
                break;
            case Lookup::kUnreadable:
                *error = StringPrintf("cannot read %s: %s", path, strerror(errno));
                return false;
            case Lookup::kNotListed:
                break;
        }
    }
    *error = gone ? "the peer's socket has already closed"
                  : kPeerNotOnThisMachine;
    return false;
}

bool socket_peer_is_same_user(android::base::borrowed_fd fd, std::string* error) {
    uid_t uid = 0;
    if (!socket_peer_uid(fd, &uid, error)) return false;
    uid_t own = geteuid();
    if (uid != own) {
        *error = StringPrintf("the peer belongs to uid %u, not to uid %u", static_cast<unsigned>(uid),
                              static_cast<unsigned>(own));
        return false;
    }
    return true;
}
