#pragma once

// Talking to the device's package manager: which way the device can be
// reached, opening one session request as a service, its one-line reply,
// the session id in it, and the "pm" and "rm" shell commands.
//
// A request is a list of words. Sent through "abb_exec:" the words are joined
// with NUL bytes and reach the device unchanged; sent as an "exec:" service
// they are joined with spaces and the device's shell splits them again, so
// every word that comes from the user or from a file name is quoted first
// (package_request_word).

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include <android-base/unique_fd.h>

// Ways to install, as the options choose them; default means none chose.
enum class PackageInstallMode {
    Default = 0,
    Push = 1,
    Stream = 2,
    Incremental = 3,
};

// The size of a reply buffer; a reply holds at most one byte less.
inline constexpr size_t kServiceReplyBufferSize = 1024;

// Whether the selected device offers the feature (and this program knows it);
// false when the device's feature list cannot be had.
bool device_feature_usable(const char* feature);
bool abb_exec_usable();
bool apex_usable();

// Stream when the device has "cmd", else push.
PackageInstallMode preferred_install_mode();

// The first word of every session request: "package" through abb_exec,
// else "exec:cmd package" ("exec:pm" when asked for and abb_exec is out).
std::string package_request_prefix(bool use_abb_exec, bool use_pm = false);

// The word as it goes into a request: quoted for the shell unless abb_exec
// carries the request.
std::string package_request_word(std::string_view word, bool use_abb_exec);

// "abb_exec:" and the words joined with NUL bytes. On failure prints
// "adb: failed to run abb_exec. Error: ..." and returns an invalid descriptor.
android::base::unique_fd send_abb_exec_command(const std::vector<std::string>& args,
                                               std::string* error);

// Through abb_exec when usable, else the words joined with spaces as one
// service. Invalid with *error set on failure.
android::base::unique_fd open_package_service(const std::vector<std::string>& args,
                                              std::string* error);

// Reads until the stream ends or size - 1 bytes arrived and ends the text
// with a NUL. Returns the number of bytes read.
size_t read_service_reply(int fd, char* buffer, size_t size);

// The reply begins with "Success".
bool is_success_reply(const char* reply);

// The session id of a "Success ... [ID]" reply: the number between the last
// "[" and the last "]"; -1 when the reply is no success, lacks the brackets
// in that order, or holds no number there.
int parse_session_id(std::string_view reply);

// "pm" with every argument quoted, run on the device's shell; its output goes
// to the command line's captured output. The remote exit code.
int pm_shell_command(const std::vector<std::string>& args);

// "rm '<path>' </dev/null" the same way.
int remove_device_file(const std::string& path);
