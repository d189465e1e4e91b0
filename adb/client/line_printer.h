#pragma once

// The status-line printer of long-running commands (file transfers, bug
// reports): on a terminal a progress line is redrawn in place, elsewhere only
// the last one is kept and printed when asked. Prints into the command
// line's captured output. One instance is used by one thread.

#include <string>

enum class LineKind {
    Status = 0,   // a progress line that the next line replaces
    Warning = 1,  // complete lines that stay
    Error = 2,
};

class LinePrinter {
  public:
    LinePrinter();

    void PrintLine(const std::string& text, LineKind kind);

    // Leaves the last status line in place (terminal) or prints the held one.
    void KeepStatusLine();

  private:
    bool smart_terminal;
    bool blank_line = true;
    std::string held_status_line;
};

// Shortens a text that would not fit `width` columns by cutting its middle
// out: the first and last (width - 3) / 2 characters around "...". A width
// below 3 gives "...".
std::string elide_middle(const std::string& text, size_t width);
