/*
 * Tests of the threading helpers: condition waits against absolute tick deadlines, a one-shot
 * timeout whose callback runs once whether it is stopped or expires, and an acknowledgement sync
 * that waits for a sequence number or an interrupt. The file also covers the random generator and
 * file lookups beside the executable and through PATH. Timing checks assert only lower bounds or
 * generous upper bounds, because the scheduler may delay any thread.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "util/acksync.h"
#include "util/file.h"
#include "util/rand.h"
#include "util/thread.h"
#include "util/tick.h"
#include "util/timeout.h"

namespace {

TEST(ClientThread, CondTimedwaitDeadlines) {
    vl_mutex mutex;
    vl_cond cond;
    ASSERT_TRUE(vl_mutex_init(&mutex));
    ASSERT_TRUE(vl_cond_init(&cond));
    vl_mutex_lock(&mutex);
    vl_tick start = vl_tick_now();
    // Deadlines that have already been reached, one tick in the past or exactly now, return false
    // rather than block.
    EXPECT_FALSE(vl_cond_timedwait(&cond, &mutex, start - 1));
    EXPECT_FALSE(vl_cond_timedwait(&cond, &mutex, start));
    // A deadline that is not a whole number of milliseconds away is never
    // returned from early (this thread may be held up anywhere in between, so
    // only "not before the deadline" holds every time).
    for (vl_tick offset : {VL_TICK_FROM_US(1), VL_TICK_FROM_US(500), VL_TICK_FROM_US(1500),
                           VL_TICK_FROM_US(2999)}) {
        SCOPED_TRACE(offset);
        vl_tick deadline = vl_tick_now() + offset;
        EXPECT_FALSE(vl_cond_timedwait(&cond, &mutex, deadline));
        EXPECT_GE(vl_tick_now(), deadline);
    }
    vl_mutex_unlock(&mutex);
    vl_cond_destroy(&cond);
    vl_mutex_destroy(&mutex);
}

// Atomic, so the count read after join is well defined whichever thread ran the callback.
struct TimeoutProbe {
    std::atomic<int> calls{0};
};

void on_timeout(vl_timeout*, void* userdata) {
    static_cast<TimeoutProbe*>(userdata)->calls++;
}

// Kept at namespace scope so the table whose address is passed to start stays valid for as long as
// the timeout uses it.
const struct vl_timeout_callbacks kTimeoutCallbacks = {on_timeout};

TEST(ClientTimeout, StopThenJoinReturnsPromptlyAndCallsBackOnce) {
    vl_timeout timeout;
    ASSERT_TRUE(vl_timeout_init(&timeout));
    TimeoutProbe probe;
    vl_tick start = vl_tick_now();
    ASSERT_TRUE(vl_timeout_start(&timeout, start + VL_TICK_FROM_SEC(60), &kTimeoutCallbacks, &probe));
    // Stopping a timeout 60 seconds out still runs the callback exactly once, and join then
    // returns long before the deadline.
    vl_timeout_stop(&timeout);
    vl_timeout_join(&timeout);
    EXPECT_LT(vl_tick_now() - start, VL_TICK_FROM_SEC(10));
    EXPECT_EQ(1, probe.calls.load());
    vl_timeout_destroy(&timeout);
}

TEST(ClientTimeout, FiresAtTheDeadline) {
    vl_timeout timeout;
    ASSERT_TRUE(vl_timeout_init(&timeout));
    TimeoutProbe probe;
    vl_tick deadline = vl_tick_now() + VL_TICK_FROM_MS(30);
    ASSERT_TRUE(vl_timeout_start(&timeout, deadline, &kTimeoutCallbacks, &probe));
    // There is no stop here, so join waits out the 30 ms deadline, after which the callback has
    // run once.
    vl_timeout_join(&timeout);
    EXPECT_GE(vl_tick_now(), deadline);
    EXPECT_EQ(1, probe.calls.load());
    vl_timeout_destroy(&timeout);
}

struct AckArgs {
    vl_acksync* as;
};

// Runs on the second thread and acknowledges 7, the sequence the main thread waits for.
int ack_later(void* userdata) {
    vl_acksync_ack(static_cast<vl_acksync*>(userdata), 7);
    return 0;
}

TEST(ClientAcksync, WaitsForTheSequence) {
    vl_acksync as;
    ASSERT_TRUE(vl_acksync_init(&as));
    // Nothing has acknowledged 1 yet, so a 5 ms wait times out.
    EXPECT_EQ(VL_ACKSYNC_WAIT_TIMEOUT, vl_acksync_wait(&as, 1, vl_tick_now() + VL_TICK_FROM_MS(5)));
    vl_thread thread;
    ASSERT_TRUE(vl_thread_create(&thread, ack_later, "vistle-test", &as));
    EXPECT_EQ(VL_ACKSYNC_WAIT_OK, vl_acksync_wait(&as, 7, vl_tick_now() + VL_TICK_FROM_SEC(30)));
    vl_thread_join(&thread, nullptr);
    // After an interrupt, a wait for a sequence that is never acknowledged returns the interrupt
    // result instead of using up its 30 seconds.
    vl_acksync_interrupt(&as);
    EXPECT_EQ(VL_ACKSYNC_WAIT_INTR, vl_acksync_wait(&as, 9, vl_tick_now() + VL_TICK_FROM_SEC(30)));
    vl_acksync_destroy(&as);
}

TEST(ClientRand, SeededStateGivesValues) {
    vl_rand rand;
    vl_rand_init(&rand);
    uint32_t a = vl_rand_u32(&rand), b = vl_rand_u32(&rand), c = vl_rand_u32(&rand);
    // Passes unless all three draws are equal.
    EXPECT_FALSE(a == b && b == c);
}

TEST(ClientFile, LookUps) {
    // The running program's file, and names beside it.
    char* executable = vl_file_get_executable_path();
    ASSERT_NE(nullptr, executable);
    std::string folder(executable);
    // Expects the test binary's own name, so this holds only when the binary is client_util_test.
    EXPECT_EQ(folder.substr(folder.rfind('/') + 1), "client_util_test");
    folder.resize(folder.rfind('/'));
    free(executable);
    // A bare name resolves to the executable's directory, not the working directory.
    char* beside = vl_file_get_local_path("vistle-server");
    ASSERT_NE(nullptr, beside);
    EXPECT_EQ(std::string(beside), folder + "/vistle-server");
    free(beside);

    char dir[] = "/tmp/vistle-file-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so dir then holds the created path.
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string tool = std::string(dir) + "/tool";
    std::string data = std::string(dir) + "/data";
    FILE* f = fopen(tool.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    // tool gets execute permission and data does not, so the lookup has to go by mode, not by
    // existence.
    chmod(tool.c_str(), 0700);
    f = fopen(data.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    chmod(data.c_str(), 0600);

    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // A directory that does not exist comes first in PATH, so the search must skip it and carry
    // on.
    setenv("PATH", (std::string("/nonexistent:") + dir).c_str(), 1);
    EXPECT_TRUE(vl_file_executable_exists("tool"));
    EXPECT_FALSE(vl_file_executable_exists("data"));
    EXPECT_FALSE(vl_file_executable_exists("missing"));
    // With PATH unset, even a file in the earlier directory is not found; the old value is put
    // back afterwards.
    unsetenv("PATH");
    EXPECT_FALSE(vl_file_executable_exists("tool"));
    setenv("PATH", old_path.c_str(), 1);

    EXPECT_TRUE(vl_file_is_regular(data.c_str()));
    // A directory is not a regular file, and neither is a missing path.
    EXPECT_FALSE(vl_file_is_regular(dir));
    EXPECT_FALSE(vl_file_is_regular((std::string(dir) + "/missing").c_str()));
    unlink(tool.c_str());
    unlink(data.c_str());
    rmdir(dir);
}

}  // namespace
