#include "run_loop_hook.h"

#include <atomic>

#include "Foundation/RunLoop.h"

namespace {

std::atomic<bool> power_saving{false};

}  // namespace

void set_power_saving_mode(bool enabled) {
    power_saving.store(enabled);
}

bool power_saving_mode(void) {
    return power_saving.load();
}

double ios_run_loop_wait_seconds(double requested) {
    // The thresholds are single-precision values widened to double, so a
    // requested 0.1 s counts as shorter than the threshold.
    if (requested < static_cast<double>(0.1f)) {
        return power_saving.load() ? static_cast<double>(0.002f) : static_cast<double>(0.0001f);
    }
    return requested;
}

extern "C" int ios_run_loop_run_in_mode(const char* mode, double seconds, bool return_after_source_handled) {
    foundation::RunLoopResult result = foundation::RunLoop::main().runInMode(
            mode ? mode : foundation::kRunLoopDefaultMode, ios_run_loop_wait_seconds(seconds),
            return_after_source_handled);
    return static_cast<int>(result);
}
