#include "client/inc_server_command.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <android-base/stringprintf.h>

#include "adb_trace.h"
#include "adb_utils.h"
#include "client/captured_output.h"
#include "client/descriptor_utils.h"
#include "client/incremental_server.h"

namespace {

constexpr char kUsage[] = "usage: adb inc-server CONNECTION_FD OUTPUT_FD FILE1 FILE2 ...";
constexpr char kRefusal[] =
        "adb: inc-server only runs as the first argument of a process started for it";

// The descriptor number of a word; -1 for a word that is no number in range.
int descriptor_number(const char* word) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(word, &end, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

// The two descriptors of the words, checked; the error text otherwise.
bool parse_descriptors(int argc, const char** argv, int* connection_fd, int* output_fd,
                       std::string* error) {
    if (argc < 4) {
        *error = kUsage;
        return false;
    }
    *connection_fd = descriptor_number(argv[1]);
    if (!is_open_descriptor(*connection_fd)) {
        *error = android::base::StringPrintf("Invalid connection_fd number given: %d",
                                             *connection_fd);
        return false;
    }
    // No further program this process starts gets either descriptor.
    *connection_fd = adb_register_socket(*connection_fd);
    set_close_on_exec(*connection_fd);
    *output_fd = descriptor_number(argv[2]);
    if (!is_open_descriptor(*output_fd)) {
        *error = android::base::StringPrintf("Invalid output_fd number given: %d", *output_fd);
        return false;
    }
    *output_fd = adb_register_socket(*output_fd);
    set_close_on_exec(*output_fd);
    return true;
}

}  // namespace

int inc_server_command(int, const char**) {
    // Serving closes standard input and output and takes over the
    // descriptors it is given: only a process of its own may do that, never
    // a command line that shares its process with other work.
    adb_output_fprintf(stderr, "%s\n", kRefusal);
    return 1;
}

void run_inc_server_if_asked(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "inc-server") != 0) return;
    adb_init_tracing(argv);
    // A device that goes away must not end the server in the middle of a write.
    signal(SIGPIPE, SIG_IGN);

    const char** words = const_cast<const char**>(argv + 1);
    int connection_fd, output_fd;
    std::string error;
    if (!parse_descriptors(argc - 1, words, &connection_fd, &output_fd, &error)) {
        terminate_with_message("%s", error.c_str());
    }
    // Fatal errors while opening the files end this (main) thread, and with
    // it the process, with status 1.
    bool served = incremental::serve_files(connection_fd, output_fd, argc - 4, words + 3);
    fflush(stderr);
    _exit(served ? 1 : 0);
}
