#pragma once

// Collects every libbase log message written while it lives (from any
// thread), so tests can look for the exact failure lines.
#include <mutex>
#include <string>

#include <android-base/logging.h>

class LogCapture {
  public:
    LogCapture() {
        {
            std::lock_guard<std::mutex> lock(mutex());
            text() = "";
        }
        // Not under our mutex: the logging library holds its own lock while
        // it calls the logger, which then takes ours.
        android::base::SetLogger([](android::base::LogId, android::base::LogSeverity,
                                    const char*, const char*, unsigned int,
                                    const char* message) {
            std::lock_guard<std::mutex> lock(mutex());
            text() += message;
            text() += '\n';
        });
    }
    ~LogCapture() { android::base::SetLogger(android::base::StderrLogger); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string str() const {
        std::lock_guard<std::mutex> lock(mutex());
        return text();
    }
    bool contains(const std::string& needle) const {
        return str().find(needle) != std::string::npos;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::string& text() {
        static std::string t;
        return t;
    }
};
