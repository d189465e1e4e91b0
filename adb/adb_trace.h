#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include <android-base/logging.h>

// Trace tags: bit n of adb_trace_mask turns tag n on.
enum AdbTrace : unsigned {
    ADB = 0,
    SOCKETS,
    PACKETS,
    TRANSPORT,
    RWX,
    USB,
    SYNC,
    SYSDEPS,
    JDWP,
    SERVICES,
    AUTH,
    FDEVENT,
    SHELL,
    INCREMENTAL,
};

// Written at start-up or by the app layer, read by every thread without a
// lock: a trace statement may see an update late, which is harmless.
extern uint32_t adb_trace_mask;

#define ADB_TRACING_ENABLED(tag) ((adb_trace_mask & (1u << (tag))) != 0)

// A trace statement: builds and logs its message at DEBUG only when its tag
// is on. Used as a stream: D_TRACE(SOCKETS) << "text";
#define VLOG_IS_ON(tag) ADB_TRACING_ENABLED(tag)
#define D_TRACE(tag) \
    if (!ADB_TRACING_ENABLED(tag)) {} else LOG(DEBUG)

// Initialises libbase logging (standard error, thread-ending aborter) and the
// trace mask from ADB_TRACE. Only argv[0] is read.
void adb_init_tracing(char** argv);

// Parses ADB_TRACE into adb_trace_mask; bits are only ever added.
void setup_trace_mask();

// The value of ADB_TRACE, or "" when unset.
std::string trace_setting_text();

// Sets bit (tag % 32) of the mask.
void trace_mask_add_tag(unsigned tag);

// The app layer's entry to the same.
extern "C" void adb_trace_enable_tag(unsigned tag);

// text (a smart-socket request or host service) with the pairing code of a
// "pair:" service replaced by "<code>", for logging: the code never goes
// into a log.
std::string redact_pairing_code(std::string_view text);
