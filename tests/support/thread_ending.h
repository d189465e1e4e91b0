#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <android-base/logging.h>
#include <gtest/gtest.h>

// Threads ended through the raw thread-exit call (a failed check, a FATAL
// log) leave the sanitizers' per-thread bookkeeping behind, and their
// runtimes then crash. Tests that end a thread on purpose run in the plain
// build only.
#if defined(VISTLE_SANITIZER_BUILD)
#define SKIP_IF_THREAD_ENDING_UNSUPPORTED() \
    GTEST_SKIP() << "ending a thread is not supported under sanitizers"
#else
#define SKIP_IF_THREAD_ENDING_UNSUPPORTED() \
    do {                                    \
    } while (0)
#endif

// Runs `body` on a thread of its own and tells whether the thread ended
// before `body` returned (the test main makes a fatal log end only the
// calling thread). Log messages written meanwhile are appended to *log.
inline bool ends_calling_thread(const std::function<void()>& body, std::string* log) {
    static std::mutex log_mutex;
    static std::string* captured = nullptr;
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        captured = log;
    }
    android::base::SetLogger([](android::base::LogId, android::base::LogSeverity, const char*,
                                const char*, unsigned int, const char* message) {
        std::lock_guard<std::mutex> lock(log_mutex);
        if (captured != nullptr) {
            *captured += message;
            *captured += '\n';
        }
    });
    bool returned = false;
    std::thread worker([&] {
        body();
        returned = true;
    });
    worker.join();
    android::base::SetLogger(android::base::StderrLogger);
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        captured = nullptr;
    }
    return !returned;
}
