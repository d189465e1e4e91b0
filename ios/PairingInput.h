#pragma once

#include <optional>
#include <string>

// What the pairing form must hold before "pair" runs: the alert text of the
// first check that fails (address, then port, then code), or nothing.
std::optional<std::string> pairingInputError(const std::string& address, const std::string& port,
                                             const std::string& code);

// The pairing target: the address as typed when it carries its port (it
// holds a ":"), else address and port joined by ":".
std::string pairingTarget(const std::string& address, const std::string& port);
