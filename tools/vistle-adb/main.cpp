// vistle-adb: runs its arguments as one in-process adb command line, prints
// what the command printed and exits with the command's code.
//
// "vistle-adb server nodaemon" keeps a server in the foreground, so that
// later vistle-adb processes share it; "kill-server" ends it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adb_trace.h"
#include "client/commandline.h"
#include "client/inc_server_command.h"
#include "thread_exit.h"

namespace {

// True when the global options ask for the server itself. The server then
// runs on the main thread, so that its end ("kill-server") ends the process.
bool runs_server(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "server") == 0) return true;
        if (strcmp(word, "nodaemon") == 0 || strcmp(word, "fork-server") == 0) continue;
        if (strcmp(word, "-s") == 0 || strcmp(word, "-t") == 0 || strcmp(word, "-H") == 0 ||
            strcmp(word, "-P") == 0 || strcmp(word, "-L") == 0 || strcmp(word, "--reply-fd") == 0) {
            ++i;
            continue;
        }
        if (word[0] == '-') continue;
        return false;
    }
    return false;
}

void print_output(char* text) {
    if (text == nullptr) return;
    fputs(text, stdout);
    fflush(stdout);
    free(text);
}

}  // namespace

int main(int argc, char** argv) {
    // An incremental install's block server: this program started again.
    run_inc_server_if_asked(argc, argv);
    adb_init_tracing(argv);
    const int words = argc - 1;
    char** first_word = argv + 1;

    if (runs_server(words, first_word)) {
        char* output = nullptr;
        int code = adb_commandline_with_output(words, first_word, &output);
        print_output(output);
        return code;
    }

    // A usage error ends the thread that runs the command line; its message
    // is then the most recent captured text. (Under a sanitizer such a
    // thread stops for good instead of ending, so its end is watched rather
    // than joined.)
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    pid_t command_tid = 0;
    int code = 1;
    char* output = nullptr;
    std::thread command([&] {
        adb_forget_ended_thread_record();
        {
            std::lock_guard<std::mutex> lock(mutex);
            command_tid = static_cast<pid_t>(syscall(SYS_gettid));
        }
        changed.notify_all();
        int result = adb_commandline_with_output(words, first_word, &output);
        std::lock_guard<std::mutex> lock(mutex);
        code = result;
        returned = true;
        changed.notify_all();
    });

    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return command_tid != 0; });
    while (!returned) {
        if (changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return returned; })) break;
        if (adb_thread_has_ended(command_tid)) {
            lock.unlock();
            command.detach();
            print_output(adb_commandline_last_output());
            return 1;
        }
    }
    lock.unlock();
    command.join();
    print_output(output);
    return code;
}
