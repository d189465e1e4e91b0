// The program's own abort and exit: every call in the process, the libraries'
// included, binds to these, and they end only the calling thread. Linked into
// the app executable (and one dedicated test) only: a test runner must keep
// the C library's own, or a failing test could leave the process running.
#include <dlfcn.h>
#include <stdlib.h>

#include "thread_exit.h"

namespace {

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void exit(int status) {
    if (adb_is_main_thread()) {
        // On the main thread the process really ends, with its at-exit handlers.
        auto real_exit = next_symbol<void (*)(int)>("exit");
        if (real_exit != nullptr) real_exit(status);
    }
    adb_end_calling_thread(status);
}

extern "C" void abort() {
    if (adb_is_main_thread()) {
        auto real_abort = next_symbol<void (*)()>("abort");
        if (real_abort != nullptr) real_abort();
    }
    adb_end_calling_thread(134);
}
