#include "client/daemon_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>

using android::base::StringPrintf;

namespace {

// Empty when the open file is this user's own regular file with one link.
std::string not_own_log_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return StringPrintf("cannot read its status: %s", strerror(errno));
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != geteuid()) {
        return StringPrintf("it belongs to another user (uid %u)", static_cast<unsigned>(st.st_uid));
    }
    if (st.st_nlink != 1) {
        return StringPrintf("it has %lu names", static_cast<unsigned long>(st.st_nlink));
    }
    return "";
}

}  // namespace

int open_own_log_file(const std::string& path, int flags, std::string* why_not) {
    // Without blocking: a FIFO planted at the name would wait for a peer.
    android::base::unique_fd fd;
    do {
        fd.reset(open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640));
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        if (errno == ELOOP) {
            *why_not = "it is a symbolic link";
        } else if (errno == ENXIO) {  // a FIFO or device without a peer
            *why_not = "it is not a regular file";
        } else {
            *why_not = strerror(errno);
        }
        return -1;
    }
    if (std::string problem = not_own_log_file(fd.get()); !problem.empty()) {
        *why_not = problem;
        return -1;
    }
    int status_flags = fcntl(fd.get(), F_GETFL);
    if (status_flags != -1) fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK);
    return fd.release();
}
