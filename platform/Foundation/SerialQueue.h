#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace foundation {

// Priorities of waiting work; the values are the platform's queue priorities.
enum class QueuePriority : int {
    VeryLow = -8,
    Low = -4,
    Normal = 0,
    High = 4,
    VeryHigh = 8,
};

// A queue that runs one task at a time on a worker thread of its own
// (started with the first task). Waiting tasks run by priority, highest
// first, then in the order they were added; a running task is never
// interrupted. Tasks may add further tasks to the queue.
class SerialQueue {
  public:
    using Task = std::function<void()>;

    // `name` names the worker thread (first 15 bytes).
    explicit SerialQueue(std::string name);
    // Lets every task already added run, then ends the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void add(Task task, QueuePriority priority = QueuePriority::Normal);

    // Blocks until no task is waiting or running. Not from a task of this
    // queue (it would wait for itself): there it returns false at once.
    bool waitUntilAllDone();

  private:
    void work();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Ordered by (negated priority, order added): begin() runs next.
    std::map<std::pair<int, uint64_t>, Task> waiting_;
    uint64_t next_order_ = 0;
    bool running_ = false;
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace foundation
