#include "Foundation/GlobalQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace foundation {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable work_added;
    std::deque<GlobalQueue::Task> waiting;
    size_t idle_threads = 0;
};

// Never destroyed: pool threads live until the process ends.
Pool& pool() {
    static Pool* instance = new Pool();
    return *instance;
}

void work(Pool& pool) {
    pthread_setname_np(pthread_self(), "global-queue");
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        ++pool.idle_threads;
        pool.work_added.wait(lock, [&] { return !pool.waiting.empty(); });
        --pool.idle_threads;
        GlobalQueue::Task task = std::move(pool.waiting.front());
        pool.waiting.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace

void GlobalQueue::async(Task task) {
    Pool& shared = pool();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.waiting.push_back(std::move(task));
    // Idle threads that are already woken for earlier tasks may not be
    // counted twice: start a thread whenever tasks outnumber idle threads.
    if (shared.waiting.size() > shared.idle_threads) {
        std::thread(work, std::ref(shared)).detach();
    }
    shared.work_added.notify_one();
}

}  // namespace foundation
