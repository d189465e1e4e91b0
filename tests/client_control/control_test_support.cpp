#include "control_test_support.h"

#include <cstdio>

#include <SDL2/SDL_log.h>

namespace control_test {

std::vector<Bytes> take_queued(vl_controller* controller) {
    std::vector<Bytes> out;
    static uint8_t buf[VL_CONTROL_MSG_MAX_SIZE];
    vl_mutex_lock(&controller->mutex);
    while (controller->queue.size) {
        vl_control_message* msg = &controller->queue.data[controller->queue.origin];
        size_t len = vl_control_message_serialize(msg, buf);
        out.emplace_back(buf, buf + len);
        vl_control_message_destroy(msg);
        controller->queue.origin = (controller->queue.origin + 1) % controller->queue.cap;
        --controller->queue.size;
    }
    vl_mutex_unlock(&controller->mutex);
    return out;
}

static void put32(Bytes& b, uint32_t v) {
    b.push_back((uint8_t) (v >> 24));
    b.push_back((uint8_t) (v >> 16));
    b.push_back((uint8_t) (v >> 8));
    b.push_back((uint8_t) v);
}

Bytes keycode_bytes(uint8_t action, uint32_t keycode, uint32_t repeat, uint32_t meta) {
    Bytes b = {0x00, action};
    put32(b, keycode);
    put32(b, repeat);
    put32(b, meta);
    return b;
}

Bytes text_bytes(const std::string& text) {
    Bytes b = {0x01};
    put32(b, (uint32_t) text.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

std::string describe(const std::vector<Bytes>& msgs) {
    std::string out;
    for (const Bytes& m : msgs) {
        out += "[";
        for (size_t i = 0; i < m.size() && i < 40; ++i) {
            char hex[4];
            snprintf(hex, sizeof(hex), "%02X", m[i]);
            out += (i ? " " : "");
            out += hex;
        }
        out += m.size() > 40 ? " ...]" : "]";
    }
    return out;
}

LogCapture::LogCapture() : mutex_(SDL_CreateMutex()) {
    SDL_LogGetOutputFunction(&previous_fn_, &previous_userdata_);
    SDL_LogSetOutputFunction(&LogCapture::output, this);
}

LogCapture::~LogCapture() {
    SDL_LogSetOutputFunction(previous_fn_, previous_userdata_);
    SDL_DestroyMutex(mutex_);
}

void LogCapture::output(void* userdata, int, SDL_LogPriority, const char* message) {
    LogCapture* self = static_cast<LogCapture*>(userdata);
    SDL_LockMutex(self->mutex_);
    self->lines_.emplace_back(message);
    SDL_UnlockMutex(self->mutex_);
}

std::vector<std::string> LogCapture::lines() const {
    SDL_LockMutex(mutex_);
    std::vector<std::string> copy = lines_;
    SDL_UnlockMutex(mutex_);
    return copy;
}

bool LogCapture::contains(const std::string& needle) const {
    for (const std::string& line : lines()) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace control_test
