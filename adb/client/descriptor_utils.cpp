/*
 * Thin wrappers over open and fcntl: each opening helper retries on EINTR and then makes sure
 * close-on-exec is set, the descriptor check skips the three standard streams, and zero padding
 * goes out in a single write call.
 */
#include "client/descriptor_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

int open_cloexec(const char* path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    // set_close_on_exec reads the flags first and leaves an already-marked descriptor alone, so
    // this costs one F_GETFD when open honoured O_CLOEXEC.
    if (fd != -1) set_close_on_exec(fd);
    return fd;
}

int create_cloexec(const char* path, mode_t mode) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    } while (fd == -1 && errno == EINTR);
    if (fd != -1) set_close_on_exec(fd);
    return fd;
}

void set_close_on_exec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1 || (flags & FD_CLOEXEC) != 0) return;
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool is_open_descriptor(int fd) {
    return fd > 2 && fcntl(fd, F_GETFD) != -1;
}

int adb_register_socket(int fd) {
    return fd;
}

void write_zeros(size_t count, int fd) {
    std::vector<char> zeros(count, 0);
    ssize_t written;
    do {
        written = write(fd, zeros.data(), zeros.size());
    } while (written == -1 && errno == EINTR);
}
