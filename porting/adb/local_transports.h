#pragma once

#include <string>

// Server start-up step for local (emulator) transports. Nothing is scanned
// here: emulators are only reached when asked for by port.
void start_local_transports(const std::string& socket_address);
