// Incremental install is not part of this program yet: nothing can be served
// incrementally, so a silent attempt gives way to the next install method and
// an explicit request fails with a clear message.
#include "client/incremental.h"

#include <stdio.h>

namespace incremental {

bool signatures_present(const std::vector<std::string>&) {
    return false;
}

std::optional<Process> start_install_with_server(const std::vector<std::string>&,
                                                 const std::vector<std::string>&, bool silent) {
    if (!silent) fprintf(stderr, "adb: incremental install is not available in this program\n");
    return std::nullopt;
}

}  // namespace incremental
