#pragma once

// Small stateless helpers shared by the server, the key and known-hosts
// stores and the command line. All may be called from any thread.

#include <stdarg.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// close(2); returns its result (0, or -1 with errno set).
int adb_close(int fd);

// Points descriptor 0 of the whole process at /dev/null. A failure is fatal.
void redirect_stdin_to_null();

// open(2), repeated while interrupted. `mode` is read only with O_CREAT.
int open_retrying(const std::string& path, int flags, mode_t mode = 0);

// The working directory; *out is untouched on failure.
bool current_directory(std::string* out);

// True when the path (symbolic links followed) is a directory.
bool is_directory(const std::string& path);

// The text as one single-quoted word for a POSIX shell.
std::string quote_shell_arg(std::string_view text);

// Creates the directory and any missing parents (mode 0775 less the umask).
// True when the directory exists afterwards, also when someone else created
// it meanwhile; otherwise errno describes the first failure.
bool make_directories(const std::string& path);

// "message: <system text of the current errno>".
std::string errno_text(const char* message);

// Clears or sets O_NONBLOCK; failures are logged.
bool set_fd_blocking_mode(int fd, bool blocking);

// Checks the ports of a forward or reverse request's two socket
// addresses: a "tcp:" source needs a port >= 0 (0 lets the system pick),
// a "tcp:" destination a port > 0. Other kinds pass unchecked.
bool check_forward_targets(const std::string& source, const std::string& destination,
                           std::string* error);

// HOME when set (even empty), else the password database's entry for the
// real user; no entry is fatal.
std::string user_home_dir_path();

// The home directory's ".android", created (mode 0750) when missing. Only
// the last component is created; a failure is fatal.
std::string adb_config_dir_path();

// ANDROID_ADB_LOG_PATH when set, else "<TMPDIR or /tmp>/adb.<uid>.log".
std::string adb_log_file_path();

// Write "<program>: <message>[: <error text>]" to standard error and end the
// calling thread, as the program's exit with status 1 does.
[[noreturn]] void terminate_with_message(const char* fmt, ...)
        __attribute__((format(printf, 1, 2)));
[[noreturn]] void terminate_with_errno(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void terminate_with_error(int error, const char* fmt, va_list args)
        __attribute__((format(printf, 2, 0)));

// Lets the descriptor pass into an executed program; errors are ignored.
void clear_close_on_exec(int fd);

// HOSTNAME when set and not empty, else gethostname(); "" on failure.
std::string local_host_name();

// LOGNAME when set and not empty, else the login name of the session; "" when none.
std::string local_login_name();

// The display text of a device without permissions, and the error text that
// selecting such a device gives.
std::string no_permissions_text();
std::string insufficient_permissions_text();
