#pragma once

// The event loop: one thread waits on every watched descriptor and runs their
// callbacks, then the tasks that any thread posted. Listeners, sockets and
// transport state are touched on that thread only; other threads hand work
// over with fdevent_post_to_loop.

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <android-base/unique_fd.h>

// Event bits: requested in fdevent::state and reported to the callbacks.
constexpr unsigned FDE_READ = 0x1;     // the descriptor is readable
constexpr unsigned FDE_WRITE = 0x2;    // the descriptor is writable
constexpr unsigned FDE_ERROR = 0x4;    // error or hang-up; reported with FDE_READ even when not
                                       // requested, so that every owner notices a dead peer
constexpr unsigned FDE_TIMEOUT = 0x8;  // the record's deadline passed in a pass with no other
                                       // event; reported only, never requested

struct fdevent;
class fdevent_context;

using fd_callback = void (*)(int fd, unsigned events, void* arg);
using fde_callback = void (*)(fdevent* fde, unsigned events, void* arg);

// One watched descriptor. The record lives in the context; the pointer that
// watching returns stays valid until the record is released.
struct fdevent {
    uint64_t id = 0;                       // unique within its context, in watch order
    android::base::unique_fd fd;           // owned: closed with the record
    int32_t force_eof = 0;                 // for the local sockets' own use
    uint16_t state = 0;                    // requested event bits
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::steady_clock::time_point last_active;  // last report, or last deadline change
    std::variant<fd_callback, fde_callback> func;
    void* arg = nullptr;
};

// Loop thread: once a loop runs, only its thread may call these; a call from
// any other thread is a failed check that ends the calling thread. Before a
// loop has run, every thread may.
fdevent* fdevent_watch_fd(int fd, fd_callback func, void* arg);    // takes ownership of fd
fdevent* fdevent_watch_fde(int fd, fde_callback func, void* arg);  // takes ownership of fd
android::base::unique_fd fdevent_release(fdevent* fde);  // open fd back; empty for null
void fdevent_set(fdevent* fde, unsigned events);
void fdevent_enable(fdevent* fde, unsigned events);   // FDE_TIMEOUT is a failed check
void fdevent_disable(fdevent* fde, unsigned events);  // FDE_TIMEOUT is a failed check
void fdevent_set_deadline(fdevent* fde, std::optional<std::chrono::milliseconds> timeout);

// Any thread, no check: for records of a context whose loop has ended.
// Closes the descriptor.
void fdevent_release_unchecked(fdevent* fde);

// Any thread. Tasks run on the loop thread one at a time, in posting order,
// after the callbacks of the pass in which they are drained.
void fdevent_post_to_loop(std::function<void()> task);

// Makes the calling thread the loop thread and runs the loop until
// fdevent_terminate_loop or a poll failure ends it.
void fdevent_run_loop();

// Any thread: the loop returns from fdevent_run_loop as soon as the callback
// or task that is running returns. Events and tasks not yet run stay undone,
// and the context stays terminated: only a restart brings a loop back.
void fdevent_terminate_loop();

// A failed check when called off the loop thread (passes while no loop ran).
void fdevent_assert_loop_thread();

// Server restart: a fresh context replaces the ambient one. The old loop is
// told to terminate; once it has ended the old context is destroyed, closing
// its descriptors and dropping its unrun tasks. A loop that does not end
// within a second keeps its context, and its thread destroys it on return.
void fdevent_rebuild_context();

fdevent_context* fdevent_ambient_context();
std::unique_ptr<fdevent_context> fdevent_make_context();

// Signals: a handler may not lock or allocate, so it only writes a byte that
// the ambient loop watches; the loop then runs the signal task on its own
// thread. fdevent_wake_from_signal_handler is async-signal-safe; several
// wakes before the loop gets to them run the task once.
void fdevent_set_signal_task(std::function<void()> task);
void fdevent_wake_from_signal_handler();
