// The kernel's TCP listings (/proc/net/tcp, /proc/net/tcp6) as the lookup of
// a connection's peer reads them: each line read as an IPv4 and as an IPv6
// listing's.
#include <string>

#include "adb/sysdeps/tcp_socket_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (bool ipv6 : {false, true}) {
            TcpEndpoint local;
            TcpEndpoint remote;
            TcpSocketRecord record;
            read_listing_line(line.c_str(), ipv6, &local, &remote, &record);
        }
        start = end + 1;
    }
    return 0;
}
