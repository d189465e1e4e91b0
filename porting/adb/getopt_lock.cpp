#include "getopt_lock.h"

#include <mutex>

static std::mutex& getopt_mutex() {
    // Never destroyed: scans may still run on other threads at exit.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

void getopt_lock(void) {
    getopt_mutex().lock();
}

void getopt_unlock(void) {
    getopt_mutex().unlock();
}
