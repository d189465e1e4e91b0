/*
 * Captures every SDL log message as a "PRIORITY: message" string for as long as a LogCapture
 * object lives, so tests can check what the client logged. The constructor saves SDL's current
 * output function and installs its own. The destructor puts the saved function back, so nested
 * captures must be destroyed in reverse order of creation. Captured messages are not forwarded to
 * the saved function, and a mutex guards the list because messages can arrive from any thread.
 */
#ifndef CLIENT_CLI_LOG_CAPTURE_H
#define CLIENT_CLI_LOG_CAPTURE_H

#include <SDL_log.h>

#include <mutex>
#include <string>
#include <vector>

// Collects the client's log lines ("ERROR: message") while it exists.
class LogCapture {
  public:
    LogCapture() {
        SDL_LogGetOutputFunction(&previous_, &previous_userdata_);
        SDL_LogSetOutputFunction(&LogCapture::Output, this);
    }
    ~LogCapture() { SDL_LogSetOutputFunction(previous_, previous_userdata_); }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    bool contains(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }

    std::string joined() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

  private:
    static void Output(void* userdata, int, SDL_LogPriority priority, const char* message) {
        static const char* const names[] = {"", "VERBOSE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};
        auto* self = static_cast<LogCapture*>(userdata);
        // Priorities outside 1..6 become "?", so an unknown value never indexes past the table.
        // Entry 0 is unused, and the category argument is ignored.
        const char* name = priority >= 1 && priority <= 6 ? names[priority] : "?";
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(std::string(name) + ": " + message);
    }

    SDL_LogOutputFunction previous_ = nullptr;
    void* previous_userdata_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

#endif
