/*
 * Runs the stream commands by opening a device service and copying bytes between it and local
 * streams. exec builds an "exec:" service from its words, while raw and jdwp hand a service name
 * to the shared runners. track-app first checks the server's feature list, then decodes its stream
 * through TrackAppStreamsCallback.
 */
#include "client/stream_commands.h"

#include <stdio.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <android-base/unique_fd.h>

#include "adb_utils.h"
#include "client/adb_client.h"
#include "client/captured_output.h"
#include "client/service_streams.h"
#include "client/track_app_callback.h"
#include "transport.h"

int exec_command(int argc, const char** argv) {
    // argv[0] is the command word, so the usage message names exec-in or exec-out.
    if (argc < 2) adb_output_fatal("usage: adb %s command", argv[0]);

    // The first word is the program and goes as it is; the others are
    // quoted so that the device's shell passes them on unchanged.
    std::string service = std::string("exec:") + argv[1];
    // Example: words "exec-out", "ls", "a b" give "exec:ls" followed by a space and "a b" in
    // quoted form.
    for (int i = 2; i < argc; ++i) {
        service += " " + quote_shell_arg(argv[i]);
    }

    std::string error;
    int fd = adb_connect(service, &error);
    if (fd < 0) {
        adb_output_fprintf(stderr, "error: %s\n", error.c_str());
        return -1;
    }
    android::base::unique_fd connection(fd);
    // Only exec-in copies standard input to the device; every other command word copies the
    // device's output to standard output.
    if (std::string(argv[0]) == "exec-in") {
        copy_to_file(STDIN_FILENO, connection.get());
    } else {
        copy_to_file(connection.get(), STDOUT_FILENO);
    }
    // The result is 0 whatever the copy did; only a failed connect gives -1.
    return 0;
}

int raw_command(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("usage: adb raw SERVICE");
    return run_service_bidirectional(argv[1]);
}

int jdwp_command(int /*argc*/, const char** argv) {
    // The command word is itself the service name, so "jdwp" and "track-jdwp" open services of
    // those names.
    return run_service_command(argv[0]);
}

int track_app_command(int /*argc*/, const char** /*argv*/) {
    std::string error;
    std::optional<FeatureList> features = adb_server_features(&error);
    // Without the server's feature list there is no way to tell whether track-app is usable, so
    // the command ends.
    if (!features) adb_output_fatal("%s", error.c_str());
    if (!feature_usable(*features, "track_app")) {
        adb_output_fatal("track-app is not supported by the device");
    }
    TrackAppStreamsCallback callback;
    return run_service_command("track-app", &callback);
}
