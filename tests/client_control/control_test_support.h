#pragma once

#include <string>
#include <vector>

#include <SDL2/SDL_log.h>
#include <SDL2/SDL_mutex.h>

#include "controller.h"

namespace control_test {

using Bytes = std::vector<uint8_t>;

// Removes every message queued in a controller whose thread is not running,
// and returns each as its wire bytes (the messages are destroyed).
std::vector<Bytes> take_queued(vl_controller* controller);

// Wire bytes of a key-code message with the given fields.
Bytes keycode_bytes(uint8_t action, uint32_t keycode, uint32_t repeat, uint32_t meta);

// Wire bytes of a text message.
Bytes text_bytes(const std::string& text);

// Printable form of a list of messages, for failure output.
std::string describe(const std::vector<Bytes>& msgs);

// Captures the client's log lines while alive (SDL's log output function).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& needle) const;

private:
    static void output(void* userdata, int category, SDL_LogPriority priority, const char* message);
    SDL_LogOutputFunction previous_fn_;
    void* previous_userdata_;
    mutable SDL_mutex* mutex_;
    std::vector<std::string> lines_;
};

} // namespace control_test
