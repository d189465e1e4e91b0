#pragma once

#include <string>

// Moves the calling thread (and every thread it starts later) into a network
// namespace of its own with the loopback up, so that fixed ports (the
// reverse-tunnel range) do not meet other tests running at the same time.
// Call first thing in a test, before any thread exists. Needs root (CI runs
// as root); false with the reason otherwise.
bool enter_private_network(std::string* error);
