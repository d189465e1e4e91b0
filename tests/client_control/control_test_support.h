#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

// Wire bytes of a touch message with the given fields.
Bytes touch_bytes(uint8_t action, uint64_t pointer, int32_t x, int32_t y, uint16_t w, uint16_t h,
                  uint16_t pressure, uint32_t action_button, uint32_t buttons);

// Wire bytes of a text message.
Bytes text_bytes(const std::string& text);

// A controller whose thread never runs, on one end of a socket pair: the
// test reads what was queued with sent().
class QueuedControllerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<Bytes> sent() { return take_queued(&controller_); }

    int sv_[2] = {-1, -1};
    vl_controller controller_{};
};

// Polls the condition until it holds (true) or the bound passes (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound);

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
