/*
 * Provides stateless helpers over POSIX calls that are used throughout the program. Lookups such
 * as the home directory, log path, host name and login name prefer an environment variable and
 * fall back to a system query. Unrecoverable failures log at FATAL and then end only the calling
 * thread through adb_end_calling_thread. The terminate functions do the same after printing
 * "<program>: message" to standard error.
 */
#include "adb/adb_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/macros.h>
#include <android-base/parseint.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb/sysdeps/env.h"
#include "porting/adb/thread_exit.h"

using android::base::StringPrintf;

namespace {

constexpr char kNullDevice[] = "/dev/null";
constexpr char kConfigDirName[] = ".android";
constexpr char kDeviceSetupHelpUrl[] = "https://developer.android.com/studio/run/device";

// A fatal log ends the calling thread through libbase's aborter; should an
// aborter ever return, the thread still must not go on.
[[noreturn]] void end_thread_after_fatal_log() {
    adb_end_calling_thread(134);
}

}  // namespace

int adb_close(int fd) {
    return close(fd);
}

void redirect_stdin_to_null() {
    int fd = open_retrying(kNullDevice, O_RDONLY);
    if (fd == -1) {
        PLOG(FATAL) << "failed to open " << kNullDevice;
        end_thread_after_fatal_log();
    }
    // dup2 makes descriptor 0 refer to /dev/null in place of whatever stdin was, so later reads of
    // stdin see end of file at once.
    if (TEMP_FAILURE_RETRY(dup2(fd, STDIN_FILENO)) == -1) {
        PLOG(FATAL) << "failed to redirect stdin to " << kNullDevice;
        end_thread_after_fatal_log();
    }
    adb_close(fd);
}

int open_retrying(const std::string& path, int flags, mode_t mode) {
    // Without O_CREAT the mode argument is passed as 0, so a caller's mode is ignored in that
    // case.
    return TEMP_FAILURE_RETRY(open(path.c_str(), flags, (flags & O_CREAT) != 0 ? mode : 0));
}

bool current_directory(std::string* out) {
    // getcwd with a null buffer and size 0 allocates a buffer of the needed length, which is freed
    // here after copying.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return false;
    *out = cwd;
    free(cwd);
    return true;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string quote_shell_arg(std::string_view text) {
    std::string result = "'";
    for (char c : text) {
        // Each quote closes the quoted word, adds an escaped quote and reopens the word, so it's
        // becomes 'it'\''s'.
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    result += '\'';
    return result;
}

bool make_directories(const std::string& path) {
    // An existing directory ends the recursion. Missing parents are created from the top downward
    // as the recursive calls return.
    if (is_directory(path)) return true;

    std::string parent = android::base::Dirname(path);
    // Dirname of "/" or "." returns the same text, so a missing top has no parent to create and
    // fails with ENOENT instead of recursing forever.
    if (parent == path) {
        errno = ENOENT;
        return false;
    }
    if (!make_directories(parent)) return false;

    if (mkdir(path.c_str(), 0775) == 0) return true;
    // errno is saved before is_directory's stat can overwrite it, so a real failure reports
    // mkdir's reason.
    int saved = errno;
    // Another caller may have created it meanwhile.
    if (is_directory(path)) return true;
    errno = saved;
    return false;
}

std::string errno_text(const char* message) {
    return StringPrintf("%s: %s", message, strerror(errno));
}

bool set_fd_blocking_mode(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) {
        PLOG(ERROR) << "failed to fcntl(F_GETFL) for fd " << fd;
        return false;
    }
    // Only O_NONBLOCK changes; every other status flag is written back as it was read.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) != 0) {
        PLOG(ERROR) << "failed to fcntl(F_SETFL) for fd " << fd << ", flags " << flags;
        return false;
    }
    return true;
}

bool check_forward_targets(const std::string& source, const std::string& destination,
                           std::string* error) {
    constexpr std::string_view kTcpPrefix = "tcp:";
    if (android::base::StartsWith(source, kTcpPrefix)) {
        std::string port_text = source.substr(kTcpPrefix.size());
        int port;
        // ParseInt's third argument is the minimum, so a source port may be 0 but a destination
        // port must be at least 1. Text that is not a whole number fails in both cases.
        if (!android::base::ParseInt(port_text, &port, 0)) {
            *error = StringPrintf("Invalid source port: '%s'", port_text.c_str());
            return false;
        }
    }
    if (android::base::StartsWith(destination, kTcpPrefix)) {
        std::string port_text = destination.substr(kTcpPrefix.size());
        int port;
        if (!android::base::ParseInt(port_text, &port, 1)) {
            *error = StringPrintf("Invalid destination port: '%s'", port_text.c_str());
            return false;
        }
    }
    return true;
}

std::string user_home_dir_path() {
    // An empty HOME is still returned; only an unset one leads to the password database.
    if (std::optional<std::string> home = getenv_optional("HOME")) return *home;

    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggested size; 1024 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    struct passwd entry;
    struct passwd* found = nullptr;
    // A failed call and a missing entry are both fatal; found stays null when the uid has no
    // entry.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        LOG(FATAL) << "failed to get user home directory";
        end_thread_after_fatal_log();
    }
    return found->pw_dir;
}

std::string adb_config_dir_path() {
    std::string path = user_home_dir_path() + "/" + kConfigDirName;
    struct stat st;
    // Anything already at the path is returned as it is, directory or not; only a missing entry is
    // created.
    if (stat(path.c_str(), &st) == 0) return path;
    if (mkdir(path.c_str(), 0750) != 0) {
        PLOG(FATAL) << "Cannot mkdir '" << path << "'";
        end_thread_after_fatal_log();
    }
    return path;
}

std::string adb_log_file_path() {
    if (std::optional<std::string> path = getenv_optional("ANDROID_ADB_LOG_PATH")) return *path;
    std::string tmp_dir = getenv_optional("TMPDIR").value_or("/tmp");
    // The uid in the file name keeps users' logs apart; for example, uid 1000 with TMPDIR unset
    // gives /tmp/adb.1000.log.
    return StringPrintf("%s/adb.%u.log", tmp_dir.c_str(), static_cast<unsigned>(getuid()));
}

void terminate_with_message(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Error 0 leaves out the ": <error text>" suffix.
    terminate_with_error(0, fmt, args);
}

void terminate_with_errno(const char* fmt, ...) {
    // errno is read first, before va_start or any other call can change it.
    int error = errno;
    va_list args;
    va_start(args, fmt);
    terminate_with_error(error, fmt, args);
}

void terminate_with_error(int error, const char* fmt, va_list args) {
    // stdout is flushed first, so earlier normal output appears before the message when both go to
    // one terminal.
    fflush(stdout);
    fprintf(stderr, "%s: ", android::base::Basename(android::base::GetExecutablePath()).c_str());
    vfprintf(stderr, fmt, args);
    if (error != 0) fprintf(stderr, ": %s", strerror(error));
    fputc('\n', stderr);
    fflush(stderr);
    // As the program's exit(1) does: only the calling thread ends.
    adb_end_calling_thread(1);
}

void clear_close_on_exec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    // Nothing is written when the flags cannot be read or FD_CLOEXEC is already clear.
    if (flags == -1 || (flags & FD_CLOEXEC) == 0) return;
    fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

std::string local_host_name() {
    std::optional<std::string> name = getenv_optional("HOSTNAME");
    // An empty HOSTNAME counts as unset and falls through to gethostname.
    if (name && !name->empty()) return *name;
    char buf[256];
    if (gethostname(buf, sizeof(buf)) != 0) return "";
    // gethostname may leave a truncated name without a terminator, so the last byte is forced to
    // NUL.
    buf[sizeof(buf) - 1] = '\0';
    return buf;
}

std::string local_login_name() {
    std::optional<std::string> name = getenv_optional("LOGNAME");
    if (name && !name->empty()) return *name;
    // The reentrant form: this may run on several threads at once.
    char buf[LOGIN_NAME_MAX + 1];
    // The buffer holds LOGIN_NAME_MAX plus one byte. Any failure of getlogin_r gives an empty
    // name.
    if (getlogin_r(buf, sizeof(buf)) != 0) return "";
    return buf;
}

std::string no_permissions_text() {
    // Both texts point the user at the same device-setup help page.
    return StringPrintf("%s; see [%s]", "no permissions", kDeviceSetupHelpUrl);
}

std::string insufficient_permissions_text() {
    return StringPrintf("%s\nSee [%s] for more information", "insufficient permissions for device",
                        kDeviceSetupHelpUrl);
}
