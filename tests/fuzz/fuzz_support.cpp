#include "fuzz_support.h"

#include <dirent.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <android-base/file.h>
#include <android-base/logging.h>

void fuzz_quiet_logging() {
    static bool done = false;
    if (done) return;
    done = true;
    android::base::SetMinimumLogSeverity(android::base::FATAL);
}

FuzzStream::FuzzStream(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    ours.reset(fds[0]);
    peer.reset(fds[1]);
    int buffer = static_cast<int>(2 * kMaxFuzzInput);
    setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(ours.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    if (!android::base::WriteFully(peer.get(), data, size)) abort();
    shutdown(peer.get(), SHUT_WR);
}

namespace {

std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) abort();
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') fds.insert(atoi(entry->d_name));
    }
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

}  // namespace

namespace {

// Where a failed check or FATAL log on a worker thread goes back to. The
// program ends such a thread without unwinding it; under the sanitizers a
// thread may not vanish, so the worker jumps back to its start instead,
// which likewise skips every destructor in between and keeps every lock the
// thread held.
thread_local sigjmp_buf* fatal_return = nullptr;

}  // namespace

bool fuzz_run_on_thread(const std::function<void()>& fn) {
    const std::set<int> before = open_descriptors();
    bool returned = false;
    std::thread worker([&] {
        sigjmp_buf start;
        if (sigsetjmp(start, 0) == 0) {
            fatal_return = &start;
            fn();
            returned = true;
        }
        fatal_return = nullptr;
    });
    worker.join();
    if (!returned) {
        for (int fd : open_descriptors()) {
            if (before.count(fd) == 0) close(fd);
        }
    }
    return returned;
}

void fuzz_end_thread_on_fatal() {
    static bool done = false;
    if (done) return;
    done = true;
    android::base::SetAborter([](const char*) {
        if (fatal_return != nullptr) siglongjmp(*fatal_return, 1);
        abort();
    });
}

std::string FuzzInput::Bytes(size_t n) {
    if (n > size_) n = size_;
    std::string bytes(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return bytes;
}
