// The free functions: one process-wide (ambient) context that a server
// restart replaces, and the signal wake-up.

#include "fdevent/fdevent.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <android-base/logging.h>

#include "fdevent/fdevent_context.h"
#include "fdevent/fdevent_poll.h"

using android::base::unique_fd;

namespace {

// How long a restart waits for the replaced loop to end before leaving the
// old context to that loop's thread.
constexpr std::chrono::milliseconds kOldLoopEndBound(1000);

// Nothing here is destroyed at process exit: loop threads may still run then.
std::atomic<fdevent_context*> ambient{nullptr};
std::mutex ambient_mutex;  // guards replacing `ambient` against posting, and abandoned()

// Replaced contexts whose loop still ran when the restart stopped waiting.
std::vector<fdevent_context*>& abandoned() {
    static auto* contexts = new std::vector<fdevent_context*>;
    return *contexts;
}

std::mutex signal_mutex;
std::function<void()>& signal_task() {  // under signal_mutex
    static auto* task = new std::function<void()>;
    return *task;
}
std::atomic<int> signal_read_fd{-1};
std::atomic<int> signal_write_fd{-1};

// The signal pipe lives as long as the process, so a handler never writes to
// a descriptor that a restart closed (or whose number it reused).
int signal_pipe_read_end() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            PLOG(FATAL) << "failed to create the signal wake pipe";
        }
        signal_read_fd.store(fds[0]);
        signal_write_fd.store(fds[1]);
    });
    return signal_read_fd.load();
}

void run_signal_task(int fd, unsigned, void*) {
    bool woken = false;
    char buf[64];
    for (;;) {
        ssize_t rc = read(fd, buf, sizeof(buf));
        if (rc > 0) {
            woken = true;
        } else if (rc == -1 && errno == EINTR) {
            continue;
        } else if (rc == -1 && errno == EAGAIN) {
            break;
        } else {
            PLOG(FATAL) << "failed to read from the signal wake pipe";
        }
    }
    if (!woken) return;

    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(signal_mutex);
        task = signal_task();
    }
    if (task) task();
}

// An ambient context also watches its own duplicate of the signal pipe.
std::unique_ptr<fdevent_context> make_ambient_context() {
    std::unique_ptr<fdevent_context> context = fdevent_make_context();
    unique_fd read_end(fcntl(signal_pipe_read_end(), F_DUPFD_CLOEXEC, 0));
    if (read_end == -1) PLOG(FATAL) << "failed to duplicate the signal wake pipe";
    context->Enable(context->Watch(std::move(read_end), run_signal_task, nullptr), FDE_READ);
    return context;
}

// The loop thread keeps acting on the context it runs, even after a restart
// made another one ambient; every other thread acts on the ambient one.
fdevent_context* current_context() {
    fdevent_context* running = fdevent_running_context();
    return running != nullptr ? running : fdevent_ambient_context();
}

}  // namespace

std::unique_ptr<fdevent_context> fdevent_make_context() {
    return std::make_unique<fdevent_context_poll>();
}

fdevent_context* fdevent_ambient_context() {
    fdevent_context* context = ambient.load();
    if (context != nullptr) return context;

    std::lock_guard<std::mutex> lock(ambient_mutex);
    if (ambient.load() == nullptr) ambient.store(make_ambient_context().release());
    return ambient.load();
}

fdevent* fdevent_watch_fd(int fd, fd_callback func, void* arg) {
    return current_context()->Watch(unique_fd(fd), func, arg);
}

fdevent* fdevent_watch_fde(int fd, fde_callback func, void* arg) {
    return current_context()->Watch(unique_fd(fd), func, arg);
}

unique_fd fdevent_release(fdevent* fde) {
    return current_context()->Unwatch(fde);
}

void fdevent_release_unchecked(fdevent* fde) {
    current_context()->UnwatchUnchecked(fde);
}

void fdevent_set(fdevent* fde, unsigned events) {
    current_context()->SetEvents(fde, events);
}

void fdevent_enable(fdevent* fde, unsigned events) {
    current_context()->Enable(fde, events);
}

void fdevent_disable(fdevent* fde, unsigned events) {
    current_context()->Disable(fde, events);
}

void fdevent_set_deadline(fdevent* fde, std::optional<std::chrono::milliseconds> timeout) {
    current_context()->SetDeadline(fde, timeout);
}

void fdevent_assert_loop_thread() {
    current_context()->AssertLoopThread();
}

void fdevent_post_to_loop(std::function<void()> task) {
    if (fdevent_context* running = fdevent_running_context()) {
        running->Post(std::move(task));
        return;
    }
    // Held while posting, so that a restart cannot destroy the context between
    // looking it up and appending to its queue.
    fdevent_context* context = fdevent_ambient_context();
    std::lock_guard<std::mutex> lock(ambient_mutex);
    context = ambient.load();
    context->Post(std::move(task));
}

void fdevent_terminate_loop() {
    current_context()->Terminate();
}

void fdevent_run_loop() {
    fdevent_context* context = fdevent_ambient_context();
    context->Run();

    // A restart that gave up waiting for this loop left its context to us.
    std::lock_guard<std::mutex> lock(ambient_mutex);
    auto it = std::find(abandoned().begin(), abandoned().end(), context);
    if (it != abandoned().end()) {
        abandoned().erase(it);
        delete context;
    }
}

// A loop that still runs on another thread must not have its context
// destroyed under it: it is told to terminate and the context is destroyed
// only once no thread runs it any more, here or by the loop's own thread.
void fdevent_rebuild_context() {
    std::unique_ptr<fdevent_context> fresh = make_ambient_context();
    fdevent_context* old;
    {
        std::lock_guard<std::mutex> lock(ambient_mutex);
        old = ambient.exchange(fresh.release());
    }
    if (old == nullptr) return;

    old->Terminate();
    bool ended = old->WaitForLoopEnd(kOldLoopEndBound);
    if (!ended) {
        std::lock_guard<std::mutex> lock(ambient_mutex);
        // Checked again under the lock: a loop that returns from now on finds
        // its context in abandoned(); one that returned before is done with it.
        ended = old->WaitForLoopEnd(std::chrono::milliseconds(0));
        if (!ended) {
            LOG(ERROR) << "the replaced event loop is still running; its thread will destroy it";
            abandoned().push_back(old);
        }
    }
    if (ended) delete old;
}

void fdevent_set_signal_task(std::function<void()> task) {
    fdevent_ambient_context();  // so that a wake from now on reaches a loop
    std::lock_guard<std::mutex> lock(signal_mutex);
    signal_task() = std::move(task);
}

void fdevent_wake_from_signal_handler() {
    int fd = signal_write_fd.load();
    if (fd < 0) return;
    int saved_errno = errno;
    static const char byte = 0;
    while (write(fd, &byte, 1) == -1 && errno == EINTR) {
    }
    errno = saved_errno;
}
