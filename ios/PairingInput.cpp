/*
 * Validates the pairing form and builds the host:port target. An address containing ':' counts as
 * already carrying its port, so the port field may then be empty and is ignored.
 */
#include "PairingInput.h"

std::optional<std::string> pairingInputError(const std::string& address, const std::string& port,
                                             const std::string& code) {
    if (address.empty()) return std::string("Pairing Address is Empty!");
    if (address.find(':') == std::string::npos && port.empty()) return std::string("Pairing Port is Empty");
    if (code.empty()) return std::string("Pairing Code is Empty!");
    return std::nullopt;
}

std::string pairingTarget(const std::string& address, const std::string& port) {
    if (address.find(':') != std::string::npos) return address;
    return address + ":" + port;
}
