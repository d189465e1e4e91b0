/*
 * Reaches the device's package manager. Feature checks query the server's feature list on every
 * call. Requests are opened through abb_exec when the device offers it, and as a space-joined
 * exec: service otherwise. Replies are read into a fixed buffer and judged by their leading
 * "Success". Callers pair open_package_service with read_service_reply, then use is_success_reply
 * or parse_session_id on the text.
 */
#include "client/package_manager_client.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>

#include <android-base/parseint.h>
#include <android-base/strings.h>

#include "adb_utils.h"
#include "client/adb_client.h"
#include "client/service_streams.h"
#include "transport.h"

using android::base::unique_fd;

bool device_feature_usable(const char* feature) {
    // Passing nullptr drops the error text; a list that cannot be had means no feature is usable.
    std::optional<FeatureList> features = adb_server_features(nullptr);
    if (!features) return false;
    return feature_usable(*features, feature);
}

bool abb_exec_usable() {
    return device_feature_usable("abb_exec");
}

bool apex_usable() {
    return device_feature_usable("apex");
}

PackageInstallMode preferred_install_mode() {
    return device_feature_usable("cmd") ? PackageInstallMode::Stream : PackageInstallMode::Push;
}

std::string package_request_prefix(bool use_abb_exec, bool use_pm) {
    if (use_abb_exec) return "package";
    return use_pm ? "exec:pm" : "exec:cmd package";
}

std::string package_request_word(std::string_view word, bool use_abb_exec) {
    return use_abb_exec ? std::string(word) : quote_shell_arg(word);
}

unique_fd send_abb_exec_command(const std::vector<std::string>& args, std::string* error) {
    // NUL separates the words, so the device takes each one as it is.
    std::string service = "abb_exec:" + android::base::Join(args, '\0');
    unique_fd fd(adb_connect(service, error));
    if (fd < 0) {
        fprintf(stderr, "adb: failed to run abb_exec. Error: %s\n", error->c_str());
        return unique_fd();
    }
    return fd;
}

unique_fd open_package_service(const std::vector<std::string>& args, std::string* error) {
    if (abb_exec_usable()) return send_abb_exec_command(args, error);
    // Joining with spaces relies on the caller having quoted each word with package_request_word.
    return unique_fd(adb_connect(android::base::Join(args, ' '), error));
}

size_t read_service_reply(int fd, char* buffer, size_t size) {
    if (size == 0) return 0;
    size_t length = 0;
    // At most size - 1 bytes are read, so the NUL always fits; a size of 1024 takes up to 1023
    // bytes. EINTR retries the read, while end of stream or any other error ends the loop with
    // what has arrived.
    while (length < size - 1) {
        ssize_t count = read(fd, buffer + length, size - 1 - length);
        if (count == -1 && errno == EINTR) continue;
        if (count <= 0) break;
        length += static_cast<size_t>(count);
    }
    buffer[length] = '\0';
    return length;
}

bool is_success_reply(const char* reply) {
    return strncmp(reply, "Success", 7) == 0;
}

int parse_session_id(std::string_view reply) {
    // "Success: created install session [57]" gives 57, while "Failure [57]" and "Success [x]"
    // give -1.
    if (reply.substr(0, 7) != "Success") return -1;
    size_t open = reply.rfind('[');
    size_t close = reply.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return -1;
    }
    int id;
    // close - open - 1 is the span strictly between the brackets. "[]" gives empty digits, which
    // ParseInt rejects.
    std::string digits(reply.substr(open + 1, close - open - 1));
    if (!android::base::ParseInt(digits, &id)) return -1;
    return id;
}

int pm_shell_command(const std::vector<std::string>& args) {
    std::string command = "pm";
    for (const std::string& arg : args) command += " " + quote_shell_arg(arg);
    return run_shell_service(command, false);
}

int remove_device_file(const std::string& path) {
    // rm's input is /dev/null, so it never reads from the session's input.
    return run_shell_service("rm " + quote_shell_arg(path) + " </dev/null", false);
}
