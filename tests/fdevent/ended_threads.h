#pragma once

// A thread ended by a failed check leaves the thread and address sanitizers'
// bookkeeping behind (joining it hangs under one, the next new thread trips
// the other), so the tests that end threads skip in such builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define FDEVENT_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define FDEVENT_TEST_UNDER_SANITIZER 1
#endif
#endif

#if defined(FDEVENT_TEST_UNDER_SANITIZER)
#define SKIP_IF_ENDED_THREADS_CANNOT_BE_JOINED() \
    GTEST_SKIP() << "threads ended mid-way confuse the sanitizer"
#else
#define SKIP_IF_ENDED_THREADS_CANNOT_BE_JOINED() \
    do {                                         \
    } while (0)
#endif
