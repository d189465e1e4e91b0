/*
 * Builds the global trace mask from the ADB_TRACE environment variable and sets up libbase logging
 * to standard error. adb_init_tracing hides ANDROID_LOG_TAGS while InitLogging runs, puts it back,
 * and then calls setup_trace_mask. setup_trace_mask splits the setting at spaces and ORs one bit
 * per known tag name into adb_trace_mask. Bits are only ever added, through that parse or through
 * trace_mask_add_tag. redact_pairing_code is the logging filter that replaces a pairing service's
 * code with "<code>".
 */
#include "adb_trace.h"

#include <stdlib.h>

#include <optional>
#include <unordered_map>

#include <android-base/strings.h>

#include "adb_version.h"
#include "thread_exit.h"

// Starts with every tag off; nothing in this code clears a bit once it is set.
uint32_t adb_trace_mask = 0;

namespace {

// Marks the names that turn on all tags instead of a single bit.
constexpr int kEveryTag = -1;

// The table is built anew on each call. "1" and "all" enable everything; every other name maps to
// one AdbTrace value.
std::unordered_map<std::string, int> trace_tag_table() {
    return {
            {"1", kEveryTag},       {"all", kEveryTag},      {"adb", ADB},
            {"sockets", SOCKETS},   {"packets", PACKETS},    {"transport", TRANSPORT},
            {"rwx", RWX},           {"usb", USB},            {"sync", SYNC},
            {"sysdeps", SYSDEPS},   {"jdwp", JDWP},          {"services", SERVICES},
            {"auth", AUTH},         {"fdevent", FDEVENT},    {"shell", SHELL},
            {"incremental", INCREMENTAL},
    };
}

// Splits at each single space; empty pieces between two spaces are kept, so
// that they are looked up (and reported) like any other unknown name.
std::vector<std::string> split_at_spaces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        // For example, "usb  sync" gives "usb", "" and "sync", and the empty piece is then logged
        // as unknown.
        size_t space = text.find(' ', start);
        if (space == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

}  // namespace

std::string trace_setting_text() {
    const char* value = getenv("ADB_TRACE");
    return value ? value : "";
}

void setup_trace_mask() {
    std::string setting = trace_setting_text();
    if (setting.empty()) return;

    auto table = trace_tag_table();
    for (const std::string& piece : split_at_spaces(setting)) {
        auto it = table.find(piece);
        if (it == table.end()) {
            LOG(ERROR) << "Unknown trace flag: " << piece;
            continue;
        }
        // All bits are set and the rest of the setting is not read, so any unknown names after
        // "all" go unreported.
        if (it->second == kEveryTag) {
            adb_trace_mask = ~0u;
            break;
        }
        adb_trace_mask |= 1u << it->second;
    }

    if (adb_trace_mask != 0) {
        // Trace lines are logged at DEBUG, so any enabled tag lowers the minimum severity to
        // VERBOSE to let them through.
        android::base::SetMinimumLogSeverity(android::base::VERBOSE);
    }
}

void trace_mask_add_tag(unsigned tag) {
    // tag % 32 keeps the shift inside the 32-bit mask; for example, tag 33 sets bit 1.
    adb_trace_mask |= 1u << (tag % 32);
}

extern "C" void adb_trace_enable_tag(unsigned tag) {
    trace_mask_add_tag(tag);
}

void adb_init_tracing(char** argv) {
    // The log-tags variable would override our own severity choice; hide it
    // while logging initialises, then put it back.
    std::optional<std::string> saved_log_tags;
    if (const char* tags = getenv("ANDROID_LOG_TAGS")) {
        saved_log_tags = tags;
        unsetenv("ANDROID_LOG_TAGS");
    }

    android::base::InitLogging(
            argv,
            [](android::base::LogId id, android::base::LogSeverity severity, const char* tag,
               const char* file, unsigned int line, const char* message) {
                android::base::StderrLogger(id, severity, tag, file, line, message);
            },
            [](const char*) { adb_end_calling_thread(134); });

    if (saved_log_tags) {
        setenv("ANDROID_LOG_TAGS", saved_log_tags->c_str(), 1);
    }

    setup_trace_mask();
    D_TRACE(ADB) << adb_version_text();
}

std::string redact_pairing_code(std::string_view text) {
    constexpr std::string_view kPair = "pair:";
    size_t start = std::string_view::npos;
    // The code follows a "pair:" at the start of the text or right after a colon, and it ends at
    // the next colon or at the end of the text. For example, "host:pair:123456:dev" gives start 10
    // and end 16, and becomes "host:pair:<code>:dev".
    if (text.substr(0, kPair.size()) == kPair) {
        start = kPair.size();
    } else {
        size_t at = text.find(":pair:");
        if (at != std::string_view::npos) start = at + 1 + kPair.size();
    }
    if (start == std::string_view::npos) return std::string(text);
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string out(text.substr(0, start));
    out += "<code>";
    out += text.substr(end);
    return out;
}
