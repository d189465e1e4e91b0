// Empty buffers of a fixed capacity whose memory is already mapped, made
// ready a few ahead on a thread of their own. Storing a large file in fresh
// memory costs a page fault for every 4 KiB written, more than the copy
// itself; taking the buffers from here leaves the faults to another core.
#pragma once

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace devsim {

class PieceSupply {
  public:
    explicit PieceSupply(size_t capacity);
    ~PieceSupply();
    PieceSupply(const PieceSupply&) = delete;
    PieceSupply& operator=(const PieceSupply&) = delete;

    // An empty string with at least the capacity; waits for one when none is ready.
    std::string Take();

  private:
    void Run();

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace devsim
