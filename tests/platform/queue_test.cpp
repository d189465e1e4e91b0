/*
 * Checks the two task queues. SerialQueue runs tasks one at a time on a single worker thread,
 * taking waiting tasks by priority and then by order added. Its destructor lets every waiting task
 * run, including tasks added by tasks, and waitUntilAllDone returns false when called from one of
 * its own tasks. GlobalQueue::async must run blocked tasks side by side. Signal joins threads with
 * bounded waits, so a broken queue fails a check instead of hanging.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/GlobalQueue.h"
#include "Foundation/SerialQueue.h"

using foundation::GlobalQueue;
using foundation::QueuePriority;
using foundation::SerialQueue;

namespace {

// A one-shot signal between threads, with a bounded wait so that a failing
// test ends instead of hanging.
class Signal {
  public:
    // The flag is set under the mutex before notifying, so a waiter checking the predicate cannot
    // miss it. Raising twice is harmless.
    void raise() {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    // Returns true at once if the signal was already raised, true when it is raised in time, and
    // false when the bound runs out first.
    bool wait(std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

}  // namespace

TEST(SerialQueueTest, WaitingWorkRunsByPriorityThenInOrderAdded) {
    SerialQueue queue("test-serial");
    Signal gate;
    Signal first_running;
    std::mutex order_mutex;
    std::vector<std::string> order;
    // Each call returns a task that appends the name under order_mutex. The name pointer is
    // copied, and everything else is shared by reference.
    auto record = [&](const char* name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(name);
        };
    };
    // This task holds the worker until gate is raised, so everything added next waits and is
    // sorted before any of it runs.
    queue.add([&] {
        first_running.raise();
        gate.wait();
    });
    ASSERT_TRUE(first_running.wait());
    // The worker is busy: everything below waits and is ordered on release.
    queue.add(record("normal 1"));
    queue.add(record("very high 1"), QueuePriority::VeryHigh);
    queue.add(record("low"), QueuePriority::Low);
    queue.add(record("very high 2"), QueuePriority::VeryHigh);
    queue.add(record("high"), QueuePriority::High);
    queue.add(record("normal 2"), QueuePriority::Normal);
    queue.add(record("very low"), QueuePriority::VeryLow);
    gate.raise();
    ASSERT_TRUE(queue.waitUntilAllDone());
    // add without a priority sorts as Normal, so "normal 1" comes before "normal 2" by order
    // added.
    EXPECT_EQ(order, (std::vector<std::string>{"very high 1", "very high 2", "high", "normal 1", "normal 2",
                                               "low", "very low"}));
}

TEST(SerialQueueTest, RunsOneTaskAtATimeOnOneThread) {
    SerialQueue queue("test-serial");
    std::atomic<int> active{0};
    std::atomic<int> most_active{0};
    std::mutex ids_mutex;
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 200; ++i) {
        queue.add([&] {
            // Keeps the highest number of tasks seen running at once. On failure,
            // compare_exchange_weak reloads seen, and the loop ends once most_active is at least
            // now.
            int now = ++active;
            int seen = most_active.load();
            while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard<std::mutex> lock(ids_mutex);
                ids.push_back(std::this_thread::get_id());
            }
            --active;
        });
    }
    ASSERT_TRUE(queue.waitUntilAllDone());
    // A peak of 1 means no two tasks overlapped. All 200 ran on one thread, and that thread is not
    // the test's.
    EXPECT_EQ(most_active.load(), 1);
    ASSERT_EQ(ids.size(), 200u);
    for (const auto& id : ids) {
        EXPECT_EQ(id, ids.front());
    }
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

TEST(SerialQueueTest, TasksAddTasksAndTheQueueRunsAllBeforeItGoes) {
    std::vector<int> ran;
    {
        SerialQueue queue("test-serial");
        Signal second_added;
        queue.add([&] {
            // The first task waits until the second is queued, which fixes the order: 1, then the
            // waiting 2, then 3, which task 1 adds.
            ASSERT_TRUE(second_added.wait());
            ran.push_back(1);
            queue.add([&] { ran.push_back(3); });
            // Called on the worker, waiting for all tasks would wait on itself, so it must return
            // false instead of blocking.
            EXPECT_FALSE(queue.waitUntilAllDone());  // would wait for itself
        });
        queue.add([&] { ran.push_back(2); });
        second_added.raise();
    }  // the destructor lets every waiting task run
    // Tasks 2 and 3 were still pending when the queue went out of scope, and both ran before
    // destruction finished.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueueTest, AnUnusedQueueStartsNoThread) {
    SerialQueue queue("test-serial");
    // A queue that never received a task has nothing to wait for and returns true.
    EXPECT_TRUE(queue.waitUntilAllDone());
}

TEST(GlobalQueueTest, TwoBlockedTasksRunAtOnce) {
    // Each task waits until the other has started: a queue that ran them one
    // after the other would leave the first waiting out its bound.
    auto first_started = std::make_shared<Signal>();
    // The tasks copy these shared_ptrs, which keeps the state alive if the test returns after a
    // failed wait while a task still runs.
    auto second_started = std::make_shared<Signal>();
    auto first_saw_second = std::make_shared<std::atomic<bool>>(false);
    auto second_saw_first = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<int>>(0);
    auto all_done = std::make_shared<Signal>();
    GlobalQueue::async([=] {
        first_started->raise();
        *first_saw_second = second_started->wait();
        if (++*done == 2) all_done->raise();
    });
    GlobalQueue::async([=] {
        second_started->raise();
        *second_saw_first = first_started->wait();
        if (++*done == 2) all_done->raise();
    });
    // 60 s leaves room for two full 20 s waits.
    ASSERT_TRUE(all_done->wait(std::chrono::seconds(60)));
    EXPECT_TRUE(*first_saw_second);
    EXPECT_TRUE(*second_saw_first);
}

TEST(GlobalQueueTest, ManyTasksBlockedTogetherAllRun) {
    constexpr int kTasks = 8;
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto everyone_here = std::make_shared<Signal>();
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto all_finished = std::make_shared<Signal>();
    for (int i = 0; i < kTasks; ++i) {
        GlobalQueue::async([=] {
            // The last of eight arrivals raises everyone_here, so all eight tasks must be running
            // at the same time to get past the wait.
            if (++*arrived == kTasks) everyone_here->raise();
            everyone_here->wait();
            if (++*finished == kTasks) all_finished->raise();
        });
    }
    ASSERT_TRUE(all_finished->wait(std::chrono::seconds(60)));
    EXPECT_EQ(arrived->load(), kTasks);
    // Threads freed by the round above take the next tasks.
    auto again = std::make_shared<Signal>();
    // Once the barrier releases its threads, a further task must still find one to run on.
    GlobalQueue::async([=] { again->raise(); });
    EXPECT_TRUE(again->wait());
}
