/*
 * Redirects the process's standard output and standard error into one append-only log file in
 * Documents, with a file name fixed by the year and month of first use, and reads back the file's
 * tail for display. logPath sets the path lazily under the mutex, and both startHandleLog and
 * recentLogs go through it. The tail reader works with raw descriptors and positioned reads, drops
 * a UTF-8 character cut at the start and decodes the rest leniently.
 */
#include "LogManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Foundation/Log.h"
#include "Foundation/Paths.h"
#include "Utf8Text.h"

using foundation::Log;

LogManager& LogManager::sharedManager() {
    // Built with the private default constructor, so its path is empty until logPath fills it in.
    static LogManager* manager = new LogManager();  // lives as long as the redirection
    return *manager;
}

LogManager::LogManager(std::string path) : log_path_(std::move(path)) {}

// strftime with "%Y-%m" gives a four-digit year, a dash and a two-digit month; 16 bytes leave room
// for that and its terminator.
std::string LogManager::logFileName(const std::tm& localTime) {
    char month[16];
    strftime(month, sizeof(month), "%Y-%m", &localTime);
    return std::string("vistle@") + month + ".log";
}

// The path is set once and never changed afterwards, so the reference returned stays valid after
// the lock is released.
const std::string& LogManager::logPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log_path_.empty()) {
        time_t now = time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        log_path_ = foundation::Paths::documentsDirectory() + "/" + logFileName(local);
    }
    return log_path_;
}

bool LogManager::startHandleLog() {
    const std::string& path = logPath();
    // Opening before touching the standard descriptors means a failure leaves
    // them open: closed ones would be handed to the next socket or file, and
    // log lines would go into it.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log("Cannot open the log file %s: %s; logging stays where it was", path.c_str(), strerror(errno));
        return false;
    }
    // Flushing first sends output already buffered to the old destination, before the descriptors
    // are moved.
    fflush(stdout);
    fflush(stderr);
    // The saved copy of standard error lets a failed move of standard output put standard error
    // back, so the two streams never end up split.
    int saved_error = dup(STDERR_FILENO);
    bool ok = dup2(fd, STDERR_FILENO) >= 0;
    if (ok && dup2(fd, STDOUT_FILENO) < 0) {
        ok = false;
        if (saved_error >= 0) dup2(saved_error, STDERR_FILENO);
    }
    // Read before the closes, which may overwrite errno.
    int error = errno;
    close(fd);
    if (saved_error >= 0) close(saved_error);
    if (!ok) {
        Log("Cannot redirect the standard streams to %s: %s", path.c_str(), strerror(error));
        return false;
    }
    // A buffer of our own: the C library keeps a stream that has already
    // written in its old buffering mode unless the buffer is replaced.
    static char stdout_buffer[BUFSIZ];
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof(stdout_buffer));
    return true;
}

std::string LogManager::fromFirstWholeLine(const std::string& text) {
    size_t line_break = text.find('\n');
    return line_break == std::string::npos ? text : text.substr(line_break + 1);
}

std::string LogManager::recentLogs(bool* startsMidLine) {
    if (startsMidLine) *startsMidLine = false;
    const std::string& path = logPath();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) != 0) info.st_size = 0;
    // If fstat fails on an open file, the size counts as 0, so start becomes 0 and the read begins
    // at the file's start.
    const long long size = fd >= 0 ? static_cast<long long>(info.st_size) : 0;
    Log("LogPath: %s, Size: %lld", path.c_str(), size);
    if (fd < 0) return "";

    // Example: a 600 KiB file gives start = 600 − 512 = 88 KiB, so the last 512 KiB are read; a
    // file of 512 KiB or less is read from 0.
    off_t start = size > static_cast<long long>(kTailBytes) ? static_cast<off_t>(size - kTailBytes) : 0;
    if (startsMidLine && start > 0) {
        // Checks the byte just before start: anything other than a line break means the tail
        // begins mid-line.
        char before = '\n';
        *startsMidLine = pread(fd, &before, 1, start - 1) == 1 && before != '\n';
    }
    std::string bytes(kTailBytes, '\0');
    size_t filled = 0;
    // Loops over short reads and retries EINTR; it stops at end of file or on another error,
    // keeping whatever was read.
    while (filled < bytes.size()) {
        ssize_t n = pread(fd, bytes.data() + filled, bytes.size() - filled, start + static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(filled);
    std::string_view tail(bytes);
    // Only a tail cut from a larger file can begin inside a character, so the leading continuation
    // bytes are dropped only then.
    if (start > 0) tail.remove_prefix(leadingContinuationBytes(tail));
    return decodeUtf8Leniently(tail);
}
