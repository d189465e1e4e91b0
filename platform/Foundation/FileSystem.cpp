/*
 * Wraps POSIX calls for whole-file work. writeAll pushes a buffer through write until every byte
 * is out, and readFile collects a file in 8 KiB reads until end of file. writeFileAtomically
 * builds on writeAll with a temporary file, fsync and rename, and createDirectories makes a path
 * one prefix at a time. Failures are reported as text through describeErrno, which reads errno, so
 * each use comes straight after the call that failed.
 */
#include "Foundation/FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// Reads errno at the moment of the call, so no other system call may come between the failure and
// this one.
std::string describeErrno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

// Examples: "a/b" gives "a", "/a" gives "/", and "a" with no slash gives ".".
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as failure, since retrying it would loop without progress.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool createDirectories(const std::string& path, mode_t mode, std::string* error) {
    if (path.empty()) {
        *error = "empty folder path";
        return false;
    }
    // The search starts at index 1 so the leading slash of an absolute path gives no empty prefix.
    // For "/a/b" it tries "/a", then "/a/b", where the npos step covers the whole path before the
    // loop ends. EEXIST is accepted on every step.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            *error = describeErrno("cannot create folder", prefix);
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    // EEXIST also comes from a plain file at the path, so the result is checked to be a folder.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "not a folder: " + path;
        return false;
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path, std::string* error, bool* missing) {
    if (missing) {
        *missing = false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT marks the file missing; a file that exists but cannot be opened leaves it
        // false.
        if (missing && errno == ENOENT) {
            *missing = true;
        }
        *error = describeErrno("cannot open", path);
        return std::nullopt;
    }
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = describeErrno("cannot read", path);
            close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return contents;
}

bool writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode,
                         std::string* error) {
    // The temporary lies in the same folder so the rename below stays within one file system;
    // mkostemp replaces the six X's in place.
    std::string temporary = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so it is never more open than
    // that, even for a moment.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = describeErrno("cannot create a file beside", path);
        return false;
    }
    bool ok = true;
    if (fchmod(fd, mode) != 0) {
        *error = describeErrno("cannot set the mode of", temporary);
        ok = false;
    } else if (!writeAll(fd, contents)) {
        *error = describeErrno("cannot write", temporary);
        ok = false;
    } else if (fsync(fd) != 0) {
        *error = describeErrno("cannot flush", temporary);
        ok = false;
    }
    // Close is checked too, since a write error may only show there; an earlier error keeps its
    // message.
    if (close(fd) != 0 && ok) {
        *error = describeErrno("cannot close", temporary);
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        *error = describeErrno("cannot replace", path);
        ok = false;
    }
    // On any failure the temporary is removed, and `path` still holds its old content.
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    int folder = open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);  // the rename is done; a failed folder flush loses nothing now
        close(folder);
    }
    return true;
}

}  // namespace foundation
