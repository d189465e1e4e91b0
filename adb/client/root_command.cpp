#include "client/root_command.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <android-base/unique_fd.h>

#include "client/adb_client.h"
#include "client/captured_output.h"
#include "client/device_wait.h"

bool switch_root_mode(const char* command, std::chrono::milliseconds restart_deadline) {
    std::string error;
    uint64_t transport_id = 0;
    int fd = adb_connect(&transport_id, std::string(command) + ":", &error);
    if (fd < 0) {
        adb_output_fprintf(stderr, "adb: unable to connect for %s: %s\n", command, error.c_str());
        return false;
    }
    android::base::unique_fd connection(fd);

    char reply[256];
    size_t received = 0;
    for (;;) {
        ssize_t count = read(connection.get(), reply + received, sizeof(reply) - received);
        if (count == -1 && errno == EINTR) continue;
        if (count < 0) {
            adb_output_fprintf(stderr, "adb: error while reading for %s: %s\n", command,
                               strerror(errno));
            return false;
        }
        if (count == 0) break;
        received += static_cast<size_t>(count);
        if (received == sizeof(reply)) {
            adb_output_fprintf(stderr, "adb: unexpected output length for %s\n", command);
            return false;
        }
    }
    connection.reset();

    adb_output_fwrite(reply, 1, received, stdout);
    fflush(stdout);
    static constexpr char kRestarting[] = "restarting";
    if (received > 0 && memmem(reply, received, kRestarting, strlen(kRestarting)) == nullptr) {
        return true;
    }

    // The daemon restarts: wait for this transport to go, then for the device
    // to be back under the selection the command line made.
    TransportType previous_type;
    std::optional<std::string> previous_serial;
    uint64_t previous_id;
    adb_selected_transport(&previous_type, &previous_serial, &previous_id);
    adb_select_transport(kAnyTransport, nullptr, transport_id);
    wait_for_state("wait-for-disconnect");
    if (previous_id == 0) {
        adb_select_transport(previous_type, previous_serial ? previous_serial->c_str() : nullptr, 0);
        bool timed_out = false;
        wait_for_state("wait-for-device", restart_deadline, &timed_out);
        // A device slow to come back fails the command instead of ending the
        // process; other wait failures leave the result as it is.
        if (timed_out) return false;
    }
    return true;
}
