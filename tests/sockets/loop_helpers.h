/*
 * Runs socket code on a dedicated event loop thread and drives the client ends of socket pairs
 * from the test thread. EventLoopThread starts fdevent_run_loop on its own thread, and every touch
 * of socket state goes through run(), which posts a task and blocks until its result is back;
 * destruction terminates and joins the loop. eventually, read_until_eof and read_exactly poll
 * against a time bound, so a stuck case fails instead of hanging. FakePeer is an asocket whose
 * callbacks only record what was done to it, and link_peers joins two sockets in both directions.
 */
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/fdevent/fdevent.h"
#include "adb/socket.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

// An event loop on a thread of its own; socket code runs on it through run().
class EventLoopThread {
  public:
    // The thread records its own id before entering the loop; tid_ is atomic because other threads
    // read it.
    EventLoopThread() {
        thread_ = std::thread([this] {
            tid_ = gettid();
            fdevent_run_loop();
        });
        // An empty task returns only after the loop has run it, so the loop is serving by the time
        // the constructor returns.
        run([] {});
    }
    ~EventLoopThread() { stop(); }

    void stop() {
        // The joinable check lets stop be called explicitly and again from the destructor.
        if (thread_.joinable()) {
            fdevent_terminate_loop();
            thread_.join();
        }
    }

    // Runs fn on the loop thread and returns its result.
    template <typename Fn>
    auto run(Fn fn) -> decltype(fn()) {
        using Result = decltype(fn());
        // The packaged task cannot be copied, so a shared pointer lets the posted lambda hold it.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        std::future<Result> result = task->get_future();
        fdevent_post_to_loop([task] { (*task)(); });
        // The test aborts instead of returning, since there is no result to return and the task
        // could still run later against references into the test's frame.
        if (result.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the event loop did not run a task within 10 s";
            std::abort();
        }
        // get also rethrows any exception fn threw on the loop thread.
        return result.get();
    }

    pid_t tid() const { return tid_; }

  private:
    std::thread thread_;
    std::atomic<pid_t> tid_{0};
};

// Polls `done` until it holds or `bound` has passed.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds bound = 30000ms) {
    // The predicate is checked first, so one that already holds returns at once; otherwise it is
    // retried every 2 ms, about 1500 tries for a 3000 ms bound.
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline std::pair<unique_fd, unique_fd> make_socket_pair() {
    int fds[2];
    // Both ends are close-on-exec; callers give the first to the socket under test and keep the
    // second as the client.
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    return {unique_fd(fds[0]), unique_fd(fds[1])};
}

// Reads until end of stream; gives up (and fails the test) after `bound`.
inline std::string read_until_eof(int fd, std::chrono::milliseconds bound = 5000ms) {
    std::string all;
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
        // At the deadline a failure is recorded and whatever arrived so far is returned.
        if (left.count() <= 0) {
            ADD_FAILURE() << "no end of stream; read so far: '" << all << "'";
            return all;
        }
        pollfd pfd = {fd, POLLIN, 0};
        // A poll timeout or an interrupted poll goes round again and recomputes the time left.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of stream; any other failure also ends the read.
        if (n <= 0) return all;
        all.append(buf, static_cast<size_t>(n));
    }
}

// Reads exactly `count` bytes, or what arrived before end of stream or `bound`.
inline std::string read_exactly(int fd, size_t count, std::chrono::milliseconds bound = 30000ms) {
    std::string all;
    auto end = std::chrono::steady_clock::now() + bound;
    while (all.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        // The buffer is sized to what is still missing, so no more than count bytes are taken:
        // with count 5 and 3 already read, at most 2 are read.
        std::string buf(count - all.size(), '\0');
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // No failure is recorded here; callers compare the returned string.
        if (n <= 0) break;
        all.append(buf.data(), static_cast<size_t>(n));
    }
    return all;
}

inline bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Retries an interrupted write; a write of 0 bytes or any other error returns false.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The block holds the text's bytes without a terminating NUL.
inline Block block_of(const std::string& text) {
    return Block(text.begin(), text.end());
}

// A stream end that records what a local socket does to its peer. Owned by
// the test; its close only records.
struct FakePeer : asocket {
    std::string received;
    // Returned by every enqueue; the tests use 1 to push back after each handoff.
    int enqueue_result = 0;
    int enqueue_calls = 0;
    int ready_calls = 0;
    int shutdown_calls = 0;
    int close_calls = 0;

    FakePeer() {
        enqueue = [](asocket* s, Block data) {
            // The cast is valid because these callbacks are installed only on FakePeer objects.
            auto* self = static_cast<FakePeer*>(s);
            self->received.append(data.data(), data.size());
            ++self->enqueue_calls;
            return self->enqueue_result;
        };
        ready = [](asocket* s) { ++static_cast<FakePeer*>(s)->ready_calls; };
        shutdown = [](asocket* s) { ++static_cast<FakePeer*>(s)->shutdown_calls; };
        // close only counts: it neither frees nor unlinks, which is why each test owns its
        // FakePeer.
        close = [](asocket* s) { ++static_cast<FakePeer*>(s)->close_calls; };
    }
};

// Only the two peer pointers are set; no callback runs.
inline void link_peers(asocket* a, asocket* b) {
    a->peer = b;
    b->peer = a;
}
