#include "Foundation/SerialQueue.h"

#include <pthread.h>

namespace foundation {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        changed_.notify_all();
    }
    if (!worker_.joinable()) {
        return;
    }
    if (worker_.get_id() == std::this_thread::get_id()) {
        // A task destroyed its own queue: the worker ends when it returns.
        worker_.detach();
    } else {
        worker_.join();
    }
}

void SerialQueue::add(Task task, QueuePriority priority) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.emplace(std::make_pair(-static_cast<int>(priority), next_order_++), std::move(task));
    if (!worker_.joinable()) {
        // Started only now, so that creating a queue early in the process
        // (before the environment is set up) starts no thread.
        worker_ = std::thread(&SerialQueue::work, this);
    }
    changed_.notify_all();
}

bool SerialQueue::waitUntilAllDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
        return false;
    }
    changed_.wait(lock, [this] { return waiting_.empty() && !running_; });
    return true;
}

void SerialQueue::work() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
        if (waiting_.empty()) {
            return;  // ending, with nothing left to run
        }
        Task task = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        running_ = true;
        lock.unlock();
        task();
        task = nullptr;  // whatever the task captured goes before the queue looks idle
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace foundation
