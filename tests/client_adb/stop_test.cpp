// A stop (the interruptor) during an adb command that never returns, for the
// wrappers that read the command's output: the command line behind the
// process layer's seam blocks until the test lets it go.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "adb/adb.h"
#include "adb/process.h"
#include "util/intr.h"
#include "util/tick.h"

namespace {

using namespace std::chrono_literals;

// Every command blocks until released, then prints nothing and succeeds.
struct NeverReturning {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int ended = 0;  // command threads
    bool released = false;
};

NeverReturning& commands() {
    static NeverReturning* n = new NeverReturning;
    return *n;
}

int blocking_commandline(int, const char* const*, char** output) {
    NeverReturning& n = commands();
    std::unique_lock<std::mutex> lock(n.mutex);
    n.entered++;
    n.changed.notify_all();
    n.changed.wait(lock, [&] { return n.released; });
    *output = strdup("");
    return 0;
}

void command_thread_ended(vl_pid) {
    NeverReturning& n = commands();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.ended++;
    n.changed.notify_all();
}

const vl_process_backend kBlockingBackend = {blocking_commandline, nullptr, nullptr,
                                             command_thread_ended};

struct Wrapper {
    const char* name;
    std::function<bool(vl_intr*)> run;  // true when the wrapper succeeded
};

const Wrapper kWrappers[] = {
    {"Connect", [](vl_intr* intr) { return vl_adb_connect(intr, "10.255.255.1:5555", 0); }},
    {"Getprop",
     [](vl_intr* intr) {
         char* value = vl_adb_getprop(intr, "serial", "service.adb.tcp.port", VL_ADB_SILENT);
         free(value);
         return value != nullptr;
     }},
    {"IpRoute",
     [](vl_intr* intr) {
         char* ip = vl_adb_get_device_ip(intr, "serial", 0);
         free(ip);
         return ip != nullptr;
     }},
    {"Devices",
     [](vl_intr* intr) {
         struct vl_adb_devices devices = VL_ADB_DEVICES_EMPTY;
         bool ok = vl_adb_list_devices(intr, 0, &devices);
         vl_adb_devices_destroy(&devices);
         return ok;
     }},
};

void PrintTo(const Wrapper& wrapper, std::ostream* os) {
    *os << wrapper.name;
}

class StopDuringCommand : public testing::TestWithParam<Wrapper> {
  protected:
    void SetUp() override {
        NeverReturning& n = commands();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.entered = 0;
        n.ended = 0;
        n.released = false;
        started_ = 0;
        vl_process_set_backend(&kBlockingBackend);
    }

    // Lets the forgotten commands end, and waits for their threads.
    void TearDown() override {
        vl_process_set_backend(nullptr);
        Release();
        NeverReturning& n = commands();
        std::unique_lock<std::mutex> lock(n.mutex);
        EXPECT_TRUE(n.changed.wait_for(lock, 30s, [&] { return n.ended >= started_; }));
    }

    static void Release() {
        NeverReturning& n = commands();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.released = true;
        n.changed.notify_all();
    }

    int started_ = 0;  // commands the test ran: one per wrapper call

    static bool WaitEntered() {
        NeverReturning& n = commands();
        std::unique_lock<std::mutex> lock(n.mutex);
        return n.changed.wait_for(lock, 30s, [&] { return n.entered > 0; });
    }
};

TEST_P(StopDuringCommand, EndsTheWrapperPromptly) {
    const Wrapper& wrapper = GetParam();
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    std::atomic<bool> returned{false};
    std::atomic<vl_tick> returned_at{0};
    bool ok = true;
    started_ = 1;
    std::thread caller([&] {
        ok = wrapper.run(&intr);
        returned_at = vl_tick_now();
        returned = true;
    });
    EXPECT_TRUE(WaitEntered());
    // Into its wait for the output.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    vl_tick stopped_at = vl_tick_now();
    vl_intr_interrupt(&intr);
    for (int i = 0; i < 3000 && !returned.load(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (!returned.load()) {
        ADD_FAILURE() << "the stop did not end the wrapper";
        Release();
    }
    caller.join();
    double ms = (double)(returned_at.load() - stopped_at) / 1000.0;
    printf("%s: returned %.1f ms after the stop\n", wrapper.name, ms);
    EXPECT_FALSE(ok);
    // Promptly (the waits poll every 10 ms); the bound leaves room for a
    // loaded machine.
    EXPECT_LT(ms, 2000.0);
    vl_intr_destroy(&intr);
}

// Already stopped: the wrapper returns at once.
TEST_P(StopDuringCommand, AnEarlierStopEndsTheWrapperAtOnce) {
    const Wrapper& wrapper = GetParam();
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    vl_intr_interrupt(&intr);
    started_ = 1;  // the command starts; the wrapper then sees the stop
    vl_tick start = vl_tick_now();
    EXPECT_FALSE(wrapper.run(&intr));
    EXPECT_LT(vl_tick_now() - start, VL_TICK_FROM_SEC(2));
    vl_intr_destroy(&intr);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, StopDuringCommand, testing::ValuesIn(kWrappers),
                         [](const testing::TestParamInfo<Wrapper>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
