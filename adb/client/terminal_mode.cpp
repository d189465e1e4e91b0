/*
 * Saves standard input's terminal attributes before raw mode and restores them. A mutex guards the
 * single saved copy; the attributes are applied outside the lock.
 */
#include "client/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex saved_state_mutex;
termios saved_terminal_state;
// Stays false until a save succeeds, so restoring on a non-terminal does nothing.
bool have_saved_state = false;

}  // namespace

void enter_raw_stdin() {
    termios state;
    if (tcgetattr(STDIN_FILENO, &state) != 0) return;
    {
        std::lock_guard<std::mutex> lock(saved_state_mutex);
        saved_terminal_state = state;
        have_saved_state = true;
    }
    cfmakeraw(&state);
    state.c_cc[VMIN] = 1;
    state.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &state);
}

void restore_stdin_mode() {
    termios state;
    {
        std::lock_guard<std::mutex> lock(saved_state_mutex);
        if (!have_saved_state) return;
        state = saved_terminal_state;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &state);
}
