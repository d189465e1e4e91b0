#pragma once

// Incremental install: the device starts installing at once and fetches the
// package's blocks on demand from a block server, a second process of this
// program that outlives the command.

#include <optional>
#include <string>
#include <vector>

#include "sysdeps/process.h"

namespace incremental {

// Whether the files can be served incrementally at all (each has a size, and
// every ".apk" a signature file beside it). Sends nothing to the device.
bool signatures_present(const std::vector<std::string>& files);

// Opens the device's install session and starts the block server. The
// server process when the device reported success, none otherwise. With
// silent set no message is written to standard error.
std::optional<Process> start_install_with_server(const std::vector<std::string>& files,
                                                 const std::vector<std::string>& passthrough_args,
                                                 bool silent);

}  // namespace incremental
