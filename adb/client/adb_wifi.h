#pragma once

#include "adb_trace.h"  // redact_pairing_code

// The server's "pair" host service: wireless pairing with a device that
// shows a pairing code, and the record of paired devices.

#include <chrono>
#include <string>
#include <string_view>

// Pairs with the device at address ("host:port") using the pairing code
// password and sets response to the text the service answers with.
void pair_wireless_device(const std::string& address, const std::string& password,
                          std::string* response);

// Start-up hook of the wireless module; nothing to prepare.
void adb_wireless_init();

// How long one pairing may take from the TCP connect on, so that a peer that
// stalls or trickles can't hold the pair service for ever.
std::chrono::milliseconds pairing_exchange_time_limit();
// Tests shorten the limit; it applies to pairings started afterwards.
void set_pairing_exchange_time_limit_for_testing(std::chrono::milliseconds limit);

