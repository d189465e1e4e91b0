#include "client/emulator_console.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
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

constexpr char kEmulatorPrefix[] = "emulator-";

// The number of an "emulator-N" name as the text gives it (blanks and a
// sign allowed in front of the digits, anything after them ignored); none
// for a name of another kind.
std::optional<std::string> emulator_number_text(const std::string& name) {
    if (name.compare(0, strlen(kEmulatorPrefix), kEmulatorPrefix) != 0) return std::nullopt;
    const char* start = name.c_str() + strlen(kEmulatorPrefix);
    char* end = nullptr;
    strtoll(start, &end, 10);
    if (end == start) return std::nullopt;
    // The blanks in front of a number are no part of it.
    while (isspace(static_cast<unsigned char>(*start))) ++start;
    return std::string(start, static_cast<const char*>(end));
}

// The console port the number names; -1 after a message for a number that
// is no TCP port: the connection must not go to whatever port the number's
// low bits happen to name.
int console_port_of(const std::string& number_text) {
    errno = 0;
    long long number = strtoll(number_text.c_str(), nullptr, 10);
    if (errno != 0 || number < 1 || number > 65535) {
        fprintf(stderr, "error: emulator console port %s is out of range\n", number_text.c_str());
        return -1;
    }
    return static_cast<int>(number);
}

}  // namespace

int emulator_console_port(const char* serial) {
    if (serial != nullptr) {
        std::optional<std::string> number = emulator_number_text(serial);
        return number ? console_port_of(*number) : -1;
    }

    std::string devices;
    std::string error;
    if (!adb_query("host:devices", &devices, &error)) {
        fprintf(stderr, "error: no emulator connected: %s\n", error.c_str());
        return -1;
    }
    std::optional<std::string> found;
    for (const std::string& line : android::base::Split(devices, "\n")) {
        std::optional<std::string> number = emulator_number_text(line);
        if (!number) continue;
        if (found) {
            fprintf(stderr, "error: more than one emulator detected; use -s\n");
            return -1;
        }
        found = number;
    }
    if (!found) {
        fprintf(stderr, "error: no emulator detected\n");
        return -1;
    }
    return console_port_of(*found);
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
