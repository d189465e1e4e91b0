#pragma once

// A host key and its self-signed certificate as PEM texts, as the pairing
// client hands them to a pairing connection.
#include <string>

struct HostIdentity {
    std::string cert_pem;
    std::string key_pem;
};

// Made once per test process (key generation is slow).
const HostIdentity& host_identity();
