/*
 * On a terminal, status lines are drawn in place with a carriage return and an
 * erase-to-end-of-line sequence, cut to the window width by elide_middle. Elsewhere each status
 * line replaces the held one, and KeepStatusLine prints only the last. blank_line records whether
 * the cursor is at the start of a fresh line, so KeepStatusLine adds at most one newline.
 */
#include "client/line_printer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "client/captured_output.h"

namespace {

void print_text(const std::string& text) {
    adb_output_fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

LinePrinter::LinePrinter() {
    const char* term = getenv("TERM");
    // A terminal means stdout is a tty and TERM is set to something other than "dumb".
    smart_terminal = isatty(STDOUT_FILENO) && term != nullptr && strcmp(term, "dumb") != 0;
}

void LinePrinter::PrintLine(const std::string& text, LineKind kind) {
    if (!smart_terminal) {
        if (kind == LineKind::Status) {
            held_status_line = text + "\n";
        } else {
            print_text(text);
            print_text("\n");
        }
        return;
    }

    adb_output_printf("\r");
    if (kind == LineKind::Status) {
        std::string line = text;
        winsize size;
        // The width is read from stdin. A failed query or a zero width leaves the line uncut.
        if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) {
            line = elide_middle(text, size.ws_col);
        }
        print_text(line);
        adb_output_printf("\x1b[K");
        fflush(stdout);
        blank_line = false;
    } else {
        print_text(text);
        print_text("\n");
        blank_line = true;
    }
}

void LinePrinter::KeepStatusLine() {
    if (smart_terminal) {
        if (!blank_line) print_text("\n");
        blank_line = true;
        return;
    }
    if (!held_status_line.empty()) {
        print_text(held_status_line);
        held_status_line.clear();
    }
}

std::string elide_middle(const std::string& text, size_t width) {
    const size_t kMarginWidth = 3;
    // Example: width 10 keeps a 7-character text. A 14-character text keeps (10 - 3) / 2 = 3
    // characters at each end, so "abcdefghijklmn" becomes "abc...lmn".
    if (text.size() + kMarginWidth <= width) return text;
    if (width < kMarginWidth) return "...";
    size_t keep = (width - kMarginWidth) / 2;
    return text.substr(0, keep) + "..." + text.substr(text.size() - keep);
}
