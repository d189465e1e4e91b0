// The known-hosts file as found on disk: parsed, and its GUIDs checked.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>

#include "adb/client/pairing/known_hosts.h"
#include "adb/proto/adb_known_hosts.pb.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput) return 0;
    fuzz_quiet_logging();
    // Each run writes to a fresh temporary file, which is removed at the end of the run.
    char name[] = "/tmp/vistle-fuzz-known-hosts-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    bool written = android::base::WriteFully(fd, data, size);
    close(fd);
    if (!written) abort();

    adb::proto::AdbKnownHosts hosts;
    if (read_known_hosts(name, &hosts)) {
        // The result is ignored; the point is to run the UTF-8 check over every GUID that parsing
        // accepted.
        for (const auto& host : hosts.host_infos()) is_valid_utf8(host.guid());
    }
    unlink(name);
    return 0;
}
