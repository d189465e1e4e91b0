#pragma once

// How a test has the kernel asked about a connection's peer: through its
// socket diagnostics, or through its listings alone (as on a system without
// the diagnostics). Header only: the test links the code under test.

#include <ostream>
#include <string>

#include "adb/sysdeps/tcp_socket_lookup.h"

struct Lookup {
    const char* name;
    bool listings_only;
};

inline void PrintTo(const Lookup& lookup, std::ostream* os) {
    *os << lookup.name;
}

inline constexpr Lookup kLookups[] = {{"Diagnostics", false}, {"Listings", true}};

// Sets the lookup for one case and puts the usual one back.
class LookupMode {
  public:
    explicit LookupMode(const Lookup& lookup) {
        set_tcp_socket_diag_disabled_for_testing(lookup.listings_only);
    }
    ~LookupMode() { set_tcp_socket_diag_disabled_for_testing(false); }
    LookupMode(const LookupMode&) = delete;
    LookupMode& operator=(const LookupMode&) = delete;
};

// Names a parameterised case after its lookup.
struct LookupName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};
