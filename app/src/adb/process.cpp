/*
 * Runs adb commands as in-process command-line calls on detached threads, presented as numbered
 * processes. vl_process_start draws a free number under the shared tables' mutex, registers it as
 * running with a fresh generation, and starts commandline_thread. That thread runs the command on
 * an inner thread and stores its success and output under the number if its generation still owns
 * it. vl_process_await polls until the number stops running, and vl_process_read_output then
 * copies the stored text. vl_process_close marks a finished number reusable, and
 * vl_process_cleanup frees such numbers before each draw.
 */
#include "adb/process.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "adb/process_number.h"
#include "client/commandline.h"
#include "util/log.h"

// Numbers are 0 to 9999; waits and the starter poll every 10 ms.
#define VL_PROCESS_COUNT 10000
#define VL_PROCESS_POLL_US 10000

namespace {

// An entry in threads, running or finished, makes its number taken for the draw. running is true
// from registration until the thread stores its result.
struct thread_entry {
    bool running;
    void* handle;  // the command thread while running, NULL once finished
    // Set by vl_process_close. A finished number stays out of the draw until
    // its caller has closed it, so that its result can't be replaced by a
    // new command's before the caller has read it.
    bool closed;
};

// The tables, created on first use and never destroyed: detached command
// threads may still store into them while the process exits.
struct process_tables {
    std::mutex mutex;
    std::map<vl_pid, thread_entry> threads;
    std::map<vl_pid, bool> successes;
    std::map<vl_pid, std::string> outputs;
    // The start that owns each number now. A forgotten command's thread that
    // ends after its number was drawn again must not store over the new
    // command's results.
    std::map<vl_pid, uint64_t> generations;
    uint64_t next_generation = 1;
    vl_process_backend backend = {};
};

process_tables& tables() {
    static process_tables* t = new process_tables;
    return *t;
}

uint32_t default_draw() {
    return arc4random();
}

// Lives on the starter's stack. The command thread copies every field before setting started,
// after which the starter may return and the record is gone.
struct command_start {
    std::atomic<bool> started{false};
    vl_pid pid;
    uint64_t generation;
    // 16 bytes including the NUL; "ADB-9999" fits, and snprintf would truncate anything longer.
    char thread_name[16];
    char** argv;  // NULL-terminated, owned by the command thread once started
    int argc;
    vl_process_backend backend;
};

// Shared with the inner thread on the outer thread's stack; it stays valid because the outer
// thread joins before reading it.
struct command_invocation {
    int (*commandline)(int argc, const char* const* argv, char** output);
    int argc;
    char** argv;
    char* output;
    bool success;
};

// Frees each string up to the NULL terminator, then the array, so a partly filled array stops at
// its first empty slot.
void free_argv(char** argv) {
    for (char** p = argv; *p; ++p) {
        free(*p);
    }
    free(argv);
}

// Runs under the tables' mutex.
void vl_process_cleanup(process_tables& t) {
    if (t.threads.empty()) {
        return;
    }
    size_t finished = 0;
    for (const auto& entry : t.threads) {
        printf("> check thread %p status %d\n", entry.second.handle, 0);
        if (!entry.second.running) {
            ++finished;
        }
    }
    printf("> cleaning %zu/%zu threads\n", finished, t.threads.size());
    for (auto it = t.threads.begin(); it != t.threads.end();) {
        // Only finished and closed numbers are erased; a finished but unclosed one stays taken so
        // that its result remains readable. Its stored success and output are cleared only when
        // the number is drawn again.
        bool reusable = !it->second.running && it->second.closed;
        it = reusable ? t.threads.erase(it) : std::next(it);
    }
    printf("> thread count after clean: %zu\n", t.threads.size());
}

void* commandline_invoke(void* arg) {
    command_invocation* inv = (command_invocation*)arg;
    int code = inv->commandline(inv->argc, inv->argv, &inv->output);
    // Any nonzero code counts as failure; output stays NULL if the command line never set it.
    inv->success = code == 0;
    return NULL;
}

void* commandline_thread(void* arg) {
    command_start* start = (command_start*)arg;
    const vl_pid pid = start->pid;
    const uint64_t generation = start->generation;
    const vl_process_backend backend = start->backend;
    char thread_name[16];
    // Copied because the starter's record becomes invalid once started is stored.
    memcpy(thread_name, start->thread_name, sizeof(thread_name));
    char** argv = start->argv;
    const int argc = start->argc;

    printf("> thread: pid=%d, name=%s started.\n", pid, thread_name);
    std::string display;
    for (int i = 0; i < argc; ++i) {
        display += ' ';
        display += argv[i];
    }
    printf("> adb%s\n", display.c_str());

    // From here on the starter's record is gone; only copies are used.
    start->started.store(true);

    // Only for logging; the guard keeps argv[4] inside the array.
    if (argc >= 6 && !strcmp(argv[4], "app_process")) {
        printf("> vistle-server app_process started\n");
    }
    pthread_setname_np(pthread_self(), thread_name);

    // The command line may end its own thread (usage errors, failed checks):
    // run it on an inner thread, so that this one always records a result.
    command_invocation inv = {backend.commandline, argc, argv, NULL, false};
    pthread_t inner;
    // If the inner thread cannot be created, inv keeps success false and output NULL, so a failure
    // is still recorded.
    if (pthread_create(&inner, NULL, commandline_invoke, &inv) == 0) {
        pthread_join(inner, NULL);
    } else {
        LOGE("Could not start the command thread");
    }
    std::string output = inv.output ? inv.output : "";
    free(inv.output);
    // A failed command with no output falls back to the backend's last-output text, which is freed
    // here.
    if (!inv.success && output.empty()) {
        printf("> commandline_thread failed, save last output\n");
        char* last = backend.last_output();
        if (last) {
            output = last;
            free(last);
        }
    }

    process_tables& t = tables();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto owner = t.generations.find(pid);
        // Example: number 42 drawn with generation 5 is terminated, then drawn again with
        // generation 9. The generation-5 thread finds 9 here and drops its result.
        if (owner != t.generations.end() && owner->second == generation) {
            t.successes[pid] = inv.success;
            t.outputs[pid] = output;
            // Entered again as finished (and closed: nobody waits for it)
            // when it was forgotten meanwhile.
            auto entry = t.threads.find(pid);
            // An entry erased by vl_process_terminate comes back closed, so the next cleanup frees
            // the number.
            bool closed = entry == t.threads.end() || entry->second.closed;
            t.threads[pid] = thread_entry{false, NULL, closed};
        } else {
            printf("> pid=%d was reused, result of the earlier command dropped\n", pid);
        }
    }

    printf("> pid=%d, success=%s\n", pid, inv.success ? "true" : "false");
    printf("> result:\n%s\n", output.empty() ? "(empty)" : output.c_str());
    fflush(stdout);
    // The thread owns argv from the start, so it frees it after its last use.
    free_argv(argv);

    if (backend.thread_ended) {
        // Called last, after the result is visible under the mutex.
        backend.thread_ended(pid);
    }
    return NULL;
}

// Under the tables' mutex.
bool number_taken(vl_pid pid, void* userdata) {
    return static_cast<process_tables*>(userdata)->threads.count(pid) != 0;
}

bool lookup_running(vl_pid pid) {
    process_tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.threads.find(pid);
    // A missing entry counts as not running, so waits on unknown or terminated numbers end at
    // once.
    return it != t.threads.end() && it->second.running;
}

}  // namespace

void vl_process_set_backend(const struct vl_process_backend* backend) {
    process_tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    // NULL resets every hook to its default. A change applies from the next start, which copies
    // the backend under the mutex.
    t.backend = backend ? *backend : vl_process_backend{};
}

enum vl_process_result vl_process_start(const char* const argv[], vl_pid* pid) {
    int argc = 0;
    while (argv[argc]) {
        ++argc;
    }
    // The words after the program name, which the command line never sees.
    int words = argc > 0 ? argc - 1 : 0;
    // The extra slot is the NULL terminator. A failed strdup leaves its slot NULL, so free_argv
    // frees exactly the strings copied before it.
    char** copy = (char**)calloc((size_t)words + 1, sizeof(char*));
    for (int i = 0; copy && i < words; ++i) {
        copy[i] = strdup(argv[i + 1]);
        if (!copy[i]) {
            free_argv(copy);
            copy = NULL;
        }
    }
    // A NULL copy still draws a number; it is then recorded as failed below, since no thread is
    // created.
    if (!copy) {
        LOG_OOM();
    }

    command_start start;
    start.argv = copy;
    start.argc = words;

    process_tables& t = tables();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        start.backend.commandline =
            t.backend.commandline ? t.backend.commandline : adb_commandline_with_output;
        start.backend.last_output =
            t.backend.last_output ? t.backend.last_output : adb_commandline_last_output;
        start.backend.draw = t.backend.draw ? t.backend.draw : default_draw;
        start.backend.thread_ended = t.backend.thread_ended;

        // Cleanup runs before the draw, so closed, finished numbers are free again.
        vl_process_cleanup(t);
        // Drawn, cleared and registered in one step, so that two starters
        // never take the same number and no wait can miss the command.
        vl_pid drawn = vl_process_draw_free_number(start.backend.draw, VL_PROCESS_COUNT, number_taken, &t);
        if (drawn == VL_PROCESS_NONE) {
            LOGE("Could not start a command: all %d process numbers are taken", VL_PROCESS_COUNT);
            if (copy) {
                free_argv(copy);
            }
            *pid = VL_PROCESS_NONE;
            return VL_PROCESS_ERROR;
        }
        // Old results are erased so that a wait on the new command cannot read the previous
        // command's results.
        t.successes.erase(drawn);
        t.outputs.erase(drawn);
        t.threads[drawn] = thread_entry{true, NULL, false};
        // Generations start at 1 and only increase, so each start gets its own value.
        start.generation = t.next_generation++;
        t.generations[drawn] = start.generation;
        start.pid = drawn;
    }
    *pid = start.pid;
    snprintf(start.thread_name, sizeof(start.thread_name), "ADB-%d", start.pid);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached: nobody joins the thread, and its handle is only stored.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // A NULL copy yields err -1 and takes the same path as a failed pthread_create.
    int err = copy ? pthread_create(&thread, &attr, commandline_thread, &start) : -1;
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // No command: record it as failed, so that waits end.
        LOGE("Could not start thread %s", start.thread_name);
        if (copy) {
            free_argv(copy);
        }
        std::lock_guard<std::mutex> lock(t.mutex);
        // The failure is written only while this start still owns the number.
        if (t.generations[start.pid] == start.generation) {
            t.successes[start.pid] = false;
            t.threads[start.pid] = thread_entry{false, NULL, false};
        }
        // Returns success with a number whose await reports 1.
        return VL_PROCESS_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.threads.find(start.pid);
        // The handle is stored only if this command is still running under the same generation;
        // the thread may already have finished.
        if (it != t.threads.end() && it->second.running &&
            t.generations[start.pid] == start.generation) {
            it->second.handle = (void*)thread;
        }
    }

    // Waits until the thread has copied start, which lives on this stack.
    while (!start.started.load()) {
        usleep(VL_PROCESS_POLL_US);
    }
    return VL_PROCESS_SUCCESS;
}

int vl_process_await(vl_pid pid) {
    bool waited = false;
    // waited only decides whether the result is logged.
    while (lookup_running(pid)) {
        waited = true;
        usleep(VL_PROCESS_POLL_US);
    }
    bool success;
    {
        process_tables& t = tables();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.successes.find(pid);
        // A number with no stored success counts as failed.
        success = it != t.successes.end() && it->second;
    }
    if (waited) {
        printf("> wait pid=%d, result=%s\n", pid, success ? "true" : "false");
    }
    return success ? 0 : 1;
}

ssize_t vl_process_read_output(struct vl_intr* intr, vl_pid pid, char* data, size_t len) {
    (void)intr;
    // Awaiting first means the output is complete before it is copied; a number with no stored
    // output gives 0.
    vl_process_await(pid);
    process_tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.outputs.find(pid);
    if (it == t.outputs.end()) {
        return 0;
    }
    // count is the smaller of size and len, so a 5000-byte output read with len 4096 copies 4096
    // bytes.
    size_t count = it->second.size() < len ? it->second.size() : len;
    memcpy(data, it->second.data(), count);
    return (ssize_t)count;
}

bool vl_process_terminate(vl_pid pid) {
    process_tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.threads.find(pid);
    if (it != t.threads.end() && it->second.running) {
        printf("> vl_process_terminate, thread pid: %d\n", pid);
        // Erasing the entry ends waits at once. The thread later re-adds it as finished if its
        // generation still matches.
        t.threads.erase(it);
    }
    return true;
}

void vl_process_close(vl_pid pid) {
    process_tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.threads.find(pid);
    if (it != t.threads.end()) {
        // Only an existing entry is marked; if it has finished, the next start's cleanup erases
        // it.
        it->second.closed = true;
    }
}

static int process_watch_loop(void* userdata) {
    struct vl_process_watcher* watcher = (struct vl_process_watcher*)userdata;
    vl_process_await(watcher->pid);
    vl_mutex_lock(&watcher->mutex);
    // terminated is set and signalled before the callback runs, so a timed wait wakes even while
    // the callback blocks.
    watcher->terminated = true;
    vl_cond_signal(&watcher->cond);
    vl_mutex_unlock(&watcher->mutex);
    if (watcher->cbs && watcher->cbs->on_terminated) {
        watcher->cbs->on_terminated(watcher->cbs_userdata);
    }
    return 0;
}

bool vl_process_watcher(struct vl_process_watcher* watcher, vl_pid pid,
                        const struct vl_process_watcher_callbacks* cbs, void* cbs_userdata) {
    if (!vl_mutex_init(&watcher->mutex)) {
        return false;
    }
    if (!vl_cond_init(&watcher->cond)) {
        // Each failure undoes only the earlier initialisations, in reverse order.
        vl_mutex_destroy(&watcher->mutex);
        return false;
    }
    watcher->pid = pid;
    watcher->cbs = cbs;
    watcher->cbs_userdata = cbs_userdata;
    watcher->terminated = false;
    // The thread keeps the watcher pointer, so the watcher must stay alive until it is joined.
    if (!vl_thread_create(&watcher->thread, process_watch_loop, "vistle-proc", watcher)) {
        vl_cond_destroy(&watcher->cond);
        vl_mutex_destroy(&watcher->mutex);
        return false;
    }
    return true;
}

bool vl_process_watcher_timedwait(struct vl_process_watcher* watcher, vl_tick deadline) {
    vl_mutex_lock(&watcher->mutex);
    // The loop re-checks both conditions, so spurious wakeups and a passed deadline are handled.
    while (!watcher->terminated && vl_tick_now() < deadline) {
        vl_cond_timedwait(&watcher->cond, &watcher->mutex, deadline);
    }
    bool terminated = watcher->terminated;
    vl_mutex_unlock(&watcher->mutex);
    return terminated;
}

void vl_process_watcher_join(struct vl_process_watcher* watcher) {
    vl_thread_join(&watcher->thread, NULL);
}

void vl_process_watcher_destroy(struct vl_process_watcher* watcher) {
    // Must follow vl_process_watcher_join, since the watch thread locks this mutex and signals
    // this condition.
    vl_cond_destroy(&watcher->cond);
    vl_mutex_destroy(&watcher->mutex);
}
