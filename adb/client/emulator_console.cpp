#include "client/emulator_console.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_io.h"
#include "adb_utils.h"
#include "client/adb_client.h"
#include "sysdeps/socket_helpers.h"

using android::base::unique_fd;

namespace {

constexpr char kAuthTokenFile[] = ".emulator_console_auth_token";
constexpr char kConsoleOk[] = "OK\r\n";
constexpr size_t kReadChunk = 1024;

// The number of an "emulator-%d" name, or -1.
int emulator_number(const std::string& name) {
    int port;
    if (sscanf(name.c_str(), "emulator-%d", &port) != 1) return -1;
    return port;
}

}  // namespace

int emulator_console_port(const char* serial) {
    if (serial != nullptr) return emulator_number(serial);

    std::string devices;
    std::string error;
    if (!adb_query("host:devices", &devices, &error)) {
        fprintf(stderr, "error: no emulator connected: %s\n", error.c_str());
        return -1;
    }
    int port = -1;
    for (const std::string& line : android::base::Split(devices, "\n")) {
        int number = emulator_number(line);
        if (number == -1) continue;
        if (port != -1) {
            fprintf(stderr, "error: more than one emulator detected; use -s\n");
            return -1;
        }
        port = number;
    }
    if (port == -1) fprintf(stderr, "error: no emulator detected\n");
    return port;
}

int connect_emulator_console(const char* serial) {
    int port = emulator_console_port(serial);
    if (port == -1) return -1;
    std::string error;
    int fd = network_loopback_connect(port, SOCK_STREAM, &error);
    if (fd < 0) {
        fprintf(stderr, "error: could not connect to TCP port %d: %s\n", port, error.c_str());
        return -1;
    }
    return fd;
}

std::string console_auth_command() {
    std::string token;
    if (!android::base::ReadFileToString(user_home_dir_path() + "/" + kAuthTokenFile, &token) ||
        token.empty()) {
        return "";
    }
    return "auth " + token + "\n";
}

int emulator_command(int argc, const char** argv, const char* serial) {
    unique_fd console(connect_emulator_console(serial));
    if (console < 0) return 1;

    std::string commands = console_auth_command();
    for (int i = 1; i < argc; ++i) {
        commands += argv[i];
        commands += i == argc - 1 ? '\n' : ' ';
    }
    commands += "quit\n";
    if (!writex(console.get(), commands)) {
        fprintf(stderr, "error: cannot write to emulator: %s\n", strerror(errno));
        return 1;
    }

    std::string answer;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        ssize_t count = read(console.get(), buffer.data(), buffer.size());
        if (count == -1 && errno == EINTR) continue;
        if (count <= 0) break;
        answer.append(buffer.data(), static_cast<size_t>(count));
    }

    // The console greets with its banner and acknowledges the auth line; the
    // answer to the command comes after those.
    size_t start = 0;
    for (int skipped = 0; skipped < 2; ++skipped) {
        size_t found = answer.find(kConsoleOk, start);
        if (found == std::string::npos) break;
        start = found + strlen(kConsoleOk);
    }
    printf("%s", answer.c_str() + start);
    return 0;
}
