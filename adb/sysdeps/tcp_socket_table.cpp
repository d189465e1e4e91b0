#include "sysdeps/tcp_socket_table.h"

#include "sysdeps/resource_shortage.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include <android-base/stringprintf.h>

using android::base::StringPrintf;

namespace {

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
bool parse_listed_endpoint(const char* text, bool ipv6, TcpEndpoint* e) {
    size_t address_digits = ipv6 ? 32 : 8;
    if (strlen(text) != address_digits + 5 || text[address_digits] != ':') return false;
    uint8_t raw[16];
    if (!parse_address_words(text, address_digits / 8, raw)) return false;
    if (ipv6) {
        memcpy(e->address.data(), raw, 16);
    } else {
        e->address = ipv4_mapped_address(raw);
    }
    char* end = nullptr;
    unsigned long port = strtoul(text + address_digits + 1, &end, 16);
    if (*end != '\0' || port > 0xffff) return false;
    e->port = static_cast<uint16_t>(port);
    return true;
}

enum class Listing { kFound, kNotListed, kMissing, kUnreadable };

// Walks one listing for the socket whose local end is `local` and whose
// remote end is `remote`. *read_errno says why for kUnreadable.
Listing search_listing(const char* path, bool ipv6, const TcpEndpoint& local,
                       const TcpEndpoint& remote, TcpSocketRecord* record, int* read_errno) {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path, "re"), fclose);
    if (!file) {
        *read_errno = errno;
        return errno == ENOENT ? Listing::kMissing : Listing::kUnreadable;
    }
    char* line = nullptr;
    size_t capacity = 0;
    Listing result = Listing::kNotListed;
    bool header = true;
    while (getline(&line, &capacity, file.get()) != -1) {
        if (header) {
            header = false;
            continue;
        }
        TcpEndpoint listed_local;
        TcpEndpoint listed_remote;
        TcpSocketRecord listed;
        if (!read_listing_line(line, ipv6, &listed_local, &listed_remote, &listed)) continue;
        if (listed_local == local && listed_remote == remote) {
            *record = listed;
            result = Listing::kFound;
            break;
        }
    }
    // A read that failed part way may have missed the socket: that is no
    // "not listed".
    if (result == Listing::kNotListed && ferror(file.get())) {
        *read_errno = errno;
        result = Listing::kUnreadable;
    }
    free(line);
    return result;
}

// The folder of the listings; another one for tests only.
std::mutex listings_mutex;
std::string& listings_folder() {
    static std::string* folder = new std::string("/proc/net");
    return *folder;
}

}  // namespace

bool read_listing_line(const char* line, bool ipv6, TcpEndpoint* local, TcpEndpoint* remote,
                       TcpSocketRecord* record) {
    char local_text[64];
    char remote_text[64];
    unsigned state = 0;
    unsigned long owner = 0;
    unsigned long long inode = 0;
    // sl local remote st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    if (sscanf(line, " %*u: %63s %63s %x %*x:%*x %*x:%*x %*x %lu %*d %llu", local_text,
               remote_text, &state, &owner, &inode) != 5) {
        return false;
    }
    if (!parse_listed_endpoint(local_text, ipv6, local) ||
        !parse_listed_endpoint(remote_text, ipv6, remote)) {
        return false;
    }
    record->uid = static_cast<uid_t>(owner);
    record->inode = inode;
    record->state = state;
    return true;
}

void set_tcp_listings_folder_for_testing(const std::string& folder) {
    std::lock_guard<std::mutex> lock(listings_mutex);
    listings_folder() = folder;
}

TcpLookup table_find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote,
                                TcpSocketRecord* record, std::string* error) {
    // An IPv4 connection is listed in /proc/net/tcp, or in /proc/net/tcp6
    // (mapped) when a dual-stack socket made it; an IPv6 one only there.
    bool ipv4 = local.is_ipv4() && remote.is_ipv4();
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(listings_mutex);
        folder = listings_folder();
    }
    for (bool ipv6 : {false, true}) {
        if (!ipv6 && !ipv4) continue;
        std::string listing = folder + (ipv6 ? "/tcp6" : "/tcp");
        const char* path = listing.c_str();
        int read_errno = 0;
        switch (search_listing(path, ipv6, local, remote, record, &read_errno)) {
            case Listing::kFound:
                return TcpLookup::kFound;
            case Listing::kNotListed:
                break;
            case Listing::kMissing:
                // A kernel without IPv6 has no tcp6 listing, and then no
                // dual-stack socket either. Any other missing listing means
                // there is no /proc to read here.
                if (ipv6 && ipv4) break;
                *error = StringPrintf("%s does not exist (is /proc mounted?)", path);
                return TcpLookup::kUnknown;
            case Listing::kUnreadable:
                *error = StringPrintf("cannot read %s: %s", path, strerror(read_errno));
                return is_resource_shortage(read_errno) ? TcpLookup::kShortOfResources
                                                        : TcpLookup::kUnknown;
        }
    }
    return TcpLookup::kNotListed;
}
