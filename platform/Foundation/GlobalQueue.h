#pragma once

#include <functional>

namespace foundation {

// The process-wide concurrent queue: every task starts at once on a thread
// of a pool that grows whenever all its threads are busy, so tasks never wait
// for each other (two pairings may run at the same time). Idle threads stay
// for later tasks.
class GlobalQueue {
  public:
    using Task = std::function<void()>;

    static void async(Task task);
};

}  // namespace foundation
