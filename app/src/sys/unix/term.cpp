/*
 * Reads the terminal's rows and columns from standard output; fails when standard output is not a
 * terminal.
 */
#include "util/term.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool vl_term_get_size(unsigned* rows, unsigned* cols) {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == -1) {
        return false;
    }
    if (rows) {
        *rows = ws.ws_row;
    }
    if (cols) {
        *cols = ws.ws_col;
    }
    return true;
}
