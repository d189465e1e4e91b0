/*
 * Helpers for controller tests. Expected wire bytes are built by hand with big-endian fields, and
 * a controller's queue is drained into bytes to compare with them. QueuedControllerTest puts a
 * controller on one end of a socket pair and never starts its send thread, so queued messages stay
 * put until take_queued removes them. LogCapture swaps in its own SDL log output function for its
 * lifetime and puts the previous one back when destroyed. wait_until and describe serve the tests'
 * waits and failure messages.
 */
#include "control_test_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <SDL2/SDL_log.h>

#include "util/binary.h"

namespace control_test {

// Walks the controller's ring buffer directly under its mutex, starting at origin and wrapping
// modulo cap. Each message is serialized and then destroyed, so the queue is left empty. The
// static buffer is reused for every message, and the bytes are copied out right away.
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

// Most significant byte first, the same order as the golden byte tables.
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

Bytes touch_bytes(uint8_t action, uint64_t pointer, int32_t x, int32_t y, uint16_t w, uint16_t h,
                  uint16_t pressure, uint32_t action_button, uint32_t buttons) {
    // Starts from 32 zero bytes and writes each field at its fixed offset. x and y are cast to
    // unsigned, so -1 gives FF FF FF FF.
    Bytes b(32);
    b[0] = 0x02;
    b[1] = action;
    vl_write64be(&b[2], pointer);
    vl_write32be(&b[10], (uint32_t) x);
    vl_write32be(&b[14], (uint32_t) y);
    vl_write16be(&b[18], w);
    vl_write16be(&b[20], h);
    vl_write16be(&b[22], pressure);
    vl_write32be(&b[24], action_button);
    vl_write32be(&b[28], buttons);
    return b;
}

void QueuedControllerTest::SetUp() {
    // The controller uses sv_[0]. sv_[1] is the peer end, kept only so the socket stays connected.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    ASSERT_TRUE(vl_controller_init(&controller_, sv_[0]));
}

void QueuedControllerTest::TearDown() {
    // The controller is destroyed before its socket is closed.
    vl_controller_destroy(&controller_);
    close(sv_[0]);
    close(sv_[1]);
}

Bytes text_bytes(const std::string& text) {
    Bytes b = {0x01};
    put32(b, (uint32_t) text.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The condition is tested before the deadline on each turn, so a condition that already holds
// returns true even with a zero bound. Otherwise it is polled every 5 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string describe(const std::vector<Bytes>& msgs) {
    std::string out;
    for (const Bytes& m : msgs) {
        out += "[";
        // Prints at most 40 bytes per message, then " ..." for the rest. hex holds two digits and
        // the terminating NUL.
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
    // The previous function and userdata are saved so the destructor can restore them.
    SDL_LogGetOutputFunction(&previous_fn_, &previous_userdata_);
    SDL_LogSetOutputFunction(&LogCapture::output, this);
}

LogCapture::~LogCapture() {
    SDL_LogSetOutputFunction(previous_fn_, previous_userdata_);
    SDL_DestroyMutex(mutex_);
}

// SDL may call this from any thread that logs, so lines_ is guarded by the mutex.
void LogCapture::output(void* userdata, int, SDL_LogPriority, const char* message) {
    LogCapture* self = static_cast<LogCapture*>(userdata);
    SDL_LockMutex(self->mutex_);
    self->lines_.emplace_back(message);
    SDL_UnlockMutex(self->mutex_);
}

// Copies the lines under the lock, so callers such as contains iterate without holding it.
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
