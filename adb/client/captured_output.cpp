#include "client/captured_output.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "client/commandline.h"
#include "thread_exit.h"

namespace {

// Which thread prints into which text. A thread that ends in the middle of a
// command line (the fatal exit, a failed check) runs no destructors, so its
// entry is dropped later, once its end can be seen.
struct CaptureEntry {
    pid_t tid;
    std::shared_ptr<CapturedOutput> output;
};

struct CaptureRegistry {
    std::mutex mutex;
    std::vector<CaptureEntry> entries;
    std::shared_ptr<CapturedOutput> latest;
};

CaptureRegistry& registry() {
    // Never destroyed: command lines may still print while the process exits.
    static CaptureRegistry* instance = new CaptureRegistry();
    return *instance;
}

// The calling thread's text; kept alive by the thread's registry entry.
thread_local CapturedOutput* thread_target = nullptr;

pid_t current_tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Registry lock held.
void drop_entries_of_ended_threads(CaptureRegistry& r, pid_t self) {
    r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                   [self](const CaptureEntry& entry) {
                                       // An entry under our own id while we have no
                                       // target left behind an ended thread whose id
                                       // we now carry.
                                       if (entry.tid == self) return thread_target == nullptr;
                                       return adb_thread_has_ended(entry.tid);
                                   }),
                    r.entries.end());
}

void register_target(std::shared_ptr<CapturedOutput> output, bool make_latest) {
    pid_t self = current_tid();
    if (thread_target == nullptr) {
        // Any record of an ended thread with our id is stale from now on.
        adb_forget_ended_thread_record();
    }
    CaptureRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    drop_entries_of_ended_threads(r, self);
    r.entries.push_back({self, output});
    if (make_latest) r.latest = output;
    thread_target = output.get();
}

void unregister_target(CapturedOutput* output) {
    pid_t self = current_tid();
    CaptureRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const CaptureEntry& entry) {
        return entry.tid == self && entry.output.get() == output;
    });
    if (it != r.entries.end()) r.entries.erase(it);
}

std::shared_ptr<CapturedOutput> latest_output() {
    CaptureRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.latest) r.latest = std::make_shared<CapturedOutput>();
    return r.latest;
}

void append_text(const char* text, size_t length) {
    if (length == 0) return;
    if (CapturedOutput* target = thread_target) {
        target->Append(text, length);
        return;
    }
    latest_output()->Append(text, length);
}

// vasprintf into a malloc'd text; null when formatting fails.
char* format_text(const char* format, va_list args) {
    char* text = nullptr;
    if (vasprintf(&text, format, args) < 0) return nullptr;
    return text;
}

}  // namespace

void CapturedOutput::Append(const char* text, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text, length);
}

void CapturedOutput::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

std::string CapturedOutput::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

CapturedOutput* begin_command_line_output() {
    auto output = std::make_shared<CapturedOutput>();
    register_target(output, true);
    return output.get();
}

void end_command_line_output() {
    CapturedOutput* target = thread_target;
    if (target == nullptr) return;
    thread_target = nullptr;
    unregister_target(target);
}

std::shared_ptr<CapturedOutput> current_captured_output() {
    if (CapturedOutput* target = thread_target) {
        CaptureRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const CaptureEntry& entry : r.entries) {
            if (entry.output.get() == target) return entry.output;
        }
    }
    return latest_output();
}

OutputCaptureScope::OutputCaptureScope(std::shared_ptr<CapturedOutput> output)
    : output_(std::move(output)), previous_(thread_target) {
    register_target(output_, false);
}

OutputCaptureScope::~OutputCaptureScope() {
    unregister_target(output_.get());
    thread_target = previous_;
}

char* adb_commandline_last_output() {
    return strdup(latest_output()->Text().c_str());
}

void adb_output_append(const char* text) {
    if (text == nullptr) return;
    append_text(text, strlen(text));
}

int adb_output_fprintf(FILE* /*stream*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = format_text(format, args);
    va_end(args);
    if (text != nullptr) {
        adb_output_append(text);
        free(text);
    }
    return 0;
}

int adb_output_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = format_text(format, args);
    va_end(args);
    if (text != nullptr) {
        adb_output_append(text);
        free(text);
    }
    return 0;
}

size_t adb_output_fwrite(const void* data, size_t size, size_t count, FILE* /*stream*/) {
    if (data == nullptr) return 0;
    const char* bytes = static_cast<const char*>(data);
    size_t length = size * count;
    const void* nul = memchr(bytes, '\0', length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
    append_text(bytes, length);
    return 0;
}

void adb_output_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = format_text(format, args);
    va_end(args);
    if (text != nullptr) {
        adb_output_append(text);
        // The thread ends without unwinding: release what it holds first.
        free(text);
    }
    // Whoever waited for this thread reads its text next.
    if (CapturedOutput* target = thread_target) {
        CaptureRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const CaptureEntry& entry : r.entries) {
            if (entry.output.get() == target) r.latest = entry.output;
        }
    }
    adb_end_calling_thread(1);
}
