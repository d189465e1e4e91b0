/*
 * Swaps SDL's log output function for one that stores each message's text, and puts the previous
 * function and its userdata back on destruction. Construction also raises the application category
 * to verbose, so that category's messages at every priority are stored. Lines are appended under a
 * mutex and the condition variable is signalled after each one, so a test thread can count or wait
 * while other threads log. Only messages logged while an instance exists are seen.
 */
#pragma once

// Collects the client's log lines (SDL's log output) for a test to inspect.

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture() {
        SDL_LogGetOutputFunction(&previous_, &previous_userdata_);
        SDL_LogSetOutputFunction(&LogCapture::output, this);
        SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_VERBOSE);
    }
    ~LogCapture() { SDL_LogSetOutputFunction(previous_, previous_userdata_); }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // How many lines equal `text`.
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) {
            n += line == text;
        }
        return n;
    }

    // How many lines contain `text`.
    size_t count_containing(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }

    // Waits until a line equal to `text` was logged.
    bool wait_for(const std::string& text, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate scans every stored line, so a line logged before the call also ends the
        // wait at once.
        return cond_.wait_for(lock, bound, [&] {
            for (const auto& line : lines_) {
                if (line == text) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    // Category and priority are dropped; only the message text is kept.
    static void output(void* userdata, int, SDL_LogPriority, const char* message) {
        auto* self = static_cast<LogCapture*>(userdata);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->lines_.emplace_back(message);
        }
        self->cond_.notify_all();
    }

    SDL_LogOutputFunction previous_ = nullptr;
    void* previous_userdata_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> lines_;
};
