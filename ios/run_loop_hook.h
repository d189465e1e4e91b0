#pragma once

// The run-loop wait that the event pump calls instead of running the
// platform's run loop directly: it stretches the pump's tiny waits so that
// they do not spin the main thread.

// The modes the event pump runs, by their platform names.
#define IOS_RUN_LOOP_DEFAULT_MODE "kCFRunLoopDefaultMode"
#define IOS_RUN_LOOP_TRACKING_MODE "UITrackingRunLoopMode"

// Why a run returned: the platform's run-loop result codes.
enum {
    IOS_RUN_LOOP_FINISHED = 1,
    IOS_RUN_LOOP_STOPPED = 2,
    IOS_RUN_LOOP_TIMED_OUT = 3,
    IOS_RUN_LOOP_HANDLED_SOURCE = 4,
};

extern "C" {
// Runs the main run loop in `mode` for `seconds` (stretched or shortened as
// ios_run_loop_wait_seconds says) and returns its result code. Main thread;
// elsewhere it returns IOS_RUN_LOOP_FINISHED at once.
int ios_run_loop_run_in_mode(const char* mode, double seconds, bool return_after_source_handled);
}

// The time ios_run_loop_run_in_mode really waits for a requested one: waits
// shorter than a tenth of a second become 0.1 ms, or 2 ms in power saving.
double ios_run_loop_wait_seconds(double requested);

// Power saving: longer pump waits (and, for each run, at most 30 frames per
// second, which the controller sets in the run's options).
void set_power_saving_mode(bool enabled);
bool power_saving_mode(void);
