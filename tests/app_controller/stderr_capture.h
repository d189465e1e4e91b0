#pragma once

// Standard error sent to a temporary file for the life of the object, so that
// a test can read the app's log lines (the log call writes to standard
// error). What was captured is written to the real standard error at the end.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class StderrCapture {
  public:
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::string captured = text();
        fwrite(captured.data(), 1, captured.size(), stderr);
        fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::string out;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            ssize_t n = pread(fileno(file_), buffer, sizeof(buffer), offset);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return out;
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    size_t count(const std::string& needle) const {
        std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }
    // Waits (polling; the writers are other threads) until `needle` appears.
    bool waitFor(const std::string& needle, std::chrono::milliseconds timeout) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!contains(needle)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};
