/*
 * Implements the adb commands that talk only to the local adb server. Each one checks its
 * arguments, builds a service request (usually "host:", or "reverse:" for reverse forwarding) and
 * either prints the answer or derives the exit code from it. Usage errors go through
 * adb_output_fatal, which the code treats as never returning: mdns_command and reconnect_command
 * end on it with no return. Most commands print through adb_query_and_print, while pair and
 * forward read the answer themselves because they need to interpret it.
 */
#include "client/host_commands.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_io.h"
#include "adb_trace.h"
#include "adb_utils.h"
#include "adb_version.h"
#include "client/adb_client.h"
#include "client/auth.h"
#include "client/captured_output.h"
#include "client/commandline.h"
#include "client/service_streams.h"
#include "transport.h"

using android::base::StringPrintf;

namespace {

// Exact string equality, used to match command words and options.
bool is(const char* word, const char* expected) {
    return strcmp(word, expected) == 0;
}

// One line of the process's standard input without its line end; false at
// the end of input or on a read error.
bool read_input_line(std::string* line) {
    // getline allocates the buffer and grows it as needed. The buffer is freed on both paths,
    // including failure, where getline may still have allocated it.
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&buffer, &capacity, stdin);
    if (length < 0) {
        free(buffer);
        return false;
    }
    line->assign(buffer, static_cast<size_t>(length));
    free(buffer);
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
}

}  // namespace

int devices_command(int argc, const char** argv) {
    const char* list_option = "";
    if (argc >= 2) {
        // Only "adb devices" and "adb devices -l" are accepted. The option is appended to the
        // command word, so "-l" turns "host:devices" into "host:devices-l".
        if (argc != 2 || !is(argv[1], "-l")) adb_output_fatal("adb devices [-l]");
        list_option = argv[1];
    }
    std::string query = StringPrintf("host:%s%s", argv[0], list_option);

    std::string error;
    if (!adb_recheck_server_version(&error)) {
        adb_output_fatal("failed to check server version: %s", error.c_str());
    }
    adb_output_printf("List of devices attached\n");
    return adb_query_and_print(query);
}

int transport_id_command(int /*argc*/, const char** /*argv*/) {
    uint64_t transport_id = 0;
    std::string error;
    // Only the transport id that adb_connect fills in is printed. The connection to host:features
    // is closed without being read.
    int fd = adb_connect(&transport_id, "host:features", &error, true);
    if (fd < 0) adb_output_fatal("%s", error.c_str());
    adb_close(fd);
    adb_output_printf("%" PRIu64 "\n", transport_id);
    return 0;
}

int connect_command(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("usage: adb connect HOST[:PORT]");
    return adb_query_and_print(std::string("host:connect:") + argv[1]);
}

int disconnect_command(int argc, const char** argv) {
    if (argc > 2) adb_output_fatal("usage: adb disconnect [HOST[:PORT]]");
    // With no address, the request is "host:disconnect:" with an empty target.
    return adb_query_and_print(std::string("host:disconnect:") + (argc == 2 ? argv[1] : ""));
}

int pair_command(int argc, const char** argv) {
    if (argc < 2 || argc > 3) adb_output_fatal("usage: adb pair HOST[:PORT] [PAIRING CODE]");
    std::string code;
    // If the code is not on the command line, it is asked for on standard input. End of input or
    // an empty line is fatal.
    if (argc == 3) {
        code = argv[2];
    } else {
        adb_output_printf("Enter pairing code: ");
        fflush(stdout);
        if (!read_input_line(&code) || code.empty()) adb_output_fatal("No pairing code provided");
    }
    std::string result;
    std::string error;
    // The code comes before the address, as in "host:pair:CODE:HOST[:PORT]".
    if (!adb_query(StringPrintf("host:pair:%s:%s", code.c_str(), argv[1]), &result, &error)) {
        adb_output_fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    // The server answers refusals as text too, in several forms; a script
    // must see every one of them fail.
    if (result.empty()) {
        adb_output_fprintf(stderr, "error: no answer from the pair service\n");
        return 1;
    }
    adb_output_printf("%s\n", result.c_str());
    // Only an answer that starts with the success text exits 0. Any other answer is still printed,
    // but exits 1.
    return android::base::StartsWith(result, "Successfully paired to ") ? 0 : 1;
}

int kill_server_command(int /*argc*/, const char** /*argv*/) {
    return adb_kill_server() ? 0 : 1;
}

int start_server_command(int /*argc*/, const char** /*argv*/) {
    std::string error;
    int result = adb_connect("host:start-server", &error);
    if (result < 0) adb_output_fprintf(stderr, "error: %s\n", error.c_str());
    // adb_connect's result is returned unchanged as the exit code, and is negative on failure.
    return result;
}

int forward_command(int argc, const char** argv) {
    const bool reverse = is(argv[0], "reverse");
    // forward and reverse share this code and differ only in the prefix of each request.
    const std::string prefix = reverse ? "reverse:" : "host:";
    if (argc < 2) adb_output_fatal("%s requires an argument", argv[0]);

    std::string request;
    std::string error;
    if (is(argv[1], "--list")) {
        if (argc != 2) adb_output_fatal("--list doesn't take any arguments");
        // --list prints the answer directly. The other forms build a request and then read a
        // status below.
        return adb_query_and_print(prefix + "list-forward");
    } else if (is(argv[1], "--remove-all")) {
        if (argc != 2) adb_output_fatal("--remove-all doesn't take any arguments");
        request = "killforward-all";
    } else if (is(argv[1], "--remove")) {
        if (argc != 3) adb_output_fatal("--remove requires an argument");
        request = std::string("killforward:") + argv[2];
    } else if (is(argv[1], "--no-rebind")) {
        if (argc != 4) adb_output_fatal("--no-rebind takes two arguments");
        // If a target is rejected, check_forward_targets fills error. request then stays empty,
        // and the error check below ends the command.
        if (check_forward_targets(argv[2], argv[3], &error)) {
            request = std::string("forward:norebind:") + argv[2] + ";" + argv[3];
        }
    } else {
        if (argc != 3) adb_output_fatal("forward takes two arguments");
        if (check_forward_targets(argv[1], argv[2], &error)) {
            request = std::string("forward:") + argv[1] + ";" + argv[2];
        }
    }
    if (!error.empty()) adb_output_fatal("error: %s", error.c_str());

    int fd = adb_connect(nullptr, prefix + request, &error, true);
    if (fd < 0) adb_output_fatal("error: %s", error.c_str());
    android::base::unique_fd connection(fd);
    if (!adb_read_status(connection, &error)) {
        // The connection is closed before the fatal exit.
        connection.reset();
        adb_output_fatal("error: %s", error.c_str());
    }

    // When the server picked the local port itself, it tells which.
    std::string resolved_port;
    std::string read_error;
    // A failed or empty read here is not an error; nothing is printed in that case.
    if (read_length_prefixed_string(connection, &resolved_port, &read_error) &&
        !resolved_port.empty()) {
        adb_output_printf("%s\n", resolved_port.c_str());
    }
    await_orderly_close(connection);
    return 0;
}

int mdns_command(int argc, const char** argv) {
    if (argc < 2) adb_output_fatal("mdns requires an argument");
    std::string error;
    if (!adb_recheck_server_version(&error)) {
        adb_output_fatal("failed to check server version: %s", error.c_str());
    }
    const char* word = argv[1];
    // Only check and services are known words. services also prints a heading before the answer.
    if (is(word, "check") || is(word, "services")) {
        if (argc != 2) adb_output_fatal("mdns %s doesn't take any arguments", word);
        if (is(word, "services")) adb_output_printf("List of discovered mdns services\n");
        return adb_query_and_print(std::string("host:mdns:") + word);
    }
    adb_output_fatal("unknown mdns command [%s]", word);
}

int device_query_command(int /*argc*/, const char** argv) {
    // The command word itself, passed through adb_host_service, forms the request.
    return adb_query_and_print(adb_host_service(argv[0]));
}

int keygen_command_line(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("keygen requires an argument");
    // AUTH tracing is switched on before the key is generated.
    trace_mask_add_tag(AUTH);
    return keygen_command(argv[1]);
}

int pubkey_command_line(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("pubkey requires an argument");
    return pubkey_command(argv[1]);
}

int track_devices_command(int argc, const char** argv) {
    bool long_listing = false;
    // -l selects the long-listing service. Any other extra argument is fatal.
    if (argc == 2 && is(argv[1], "-l")) {
        long_listing = true;
    } else if (argc != 1) {
        adb_output_fatal("usage: adb track-devices [-l]");
    }
    return run_service_command(long_listing ? "host:track-devices-l" : "host:track-devices");
}

int version_command(int /*argc*/, const char** /*argv*/) {
    adb_output_printf("%s", adb_version_text().c_str());
    return 0;
}

int features_command(int /*argc*/, const char** /*argv*/) {
    std::string error;
    std::optional<FeatureList> features = adb_server_features(&error);
    if (!features) adb_output_fatal("%s", error.c_str());
    // A feature is printed only if feature_usable accepts it when checked against the full list.
    for (const std::string& name : *features) {
        if (feature_usable(*features, name)) adb_output_printf("%s\n", name.c_str());
    }
    return 0;
}

int host_features_command(int /*argc*/, const char** /*argv*/) {
    return adb_query_and_print("host:host-features");
}

int reconnect_command(int argc, const char** argv) {
    // With no argument, the request goes through adb_host_service. "device" connects to
    // "reconnect" directly, ignores a failed connect and always exits 0.
    if (argc == 1) return adb_query_and_print(adb_host_service("reconnect"));
    if (argc != 2) adb_output_fatal("unknown command %s", argv[0]);
    if (is(argv[1], "device")) {
        std::string error;
        int fd = adb_connect("reconnect", &error);
        if (fd >= 0) adb_close(fd);
        return 0;
    }
    if (is(argv[1], "offline")) return adb_query_and_print("host:reconnect-offline");
    adb_output_fatal("usage: adb reconnect [device|offline]");
}

int attach_command(int /*argc*/, const char** argv) {
    std::string result;
    std::string error;
    // argv[0] is sent as host:attach or host:detach, and the answer is printed as it is.
    if (!adb_query(std::string("host:") + argv[0], &result, &error, true)) {
        adb_output_fatal("failed to %s: %s", argv[0], error.c_str());
    }
    adb_output_printf("%s\n", result.c_str());
    return 0;
}
