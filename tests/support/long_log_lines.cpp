/*
 * Generates synthetic log lines numbered from 0 and appends them until the requested byte count is
 * met, so the file can grow up to one line past it.
 */
#include "support/long_log_lines.h"

#include <fstream>

void appendLongLogLines(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (size_t written = 0, i = 0; written < bytes; ++i) {
        std::string line = "2026-12-15 15:40:19.352 vistle[677:680] adb connect code: " + std::to_string(i) +
                           ", message: connected to 192.168.1.20:5555, pushing "
                           "/data/local/tmp/vistle-server-v3.1.4.jar (" +
                           std::to_string(i * 37) + " bytes) then listing devices with their transport ids ";
        if (i % 3 == 0) line += std::string(120, 'f') + " ";  // one word wider than a line
        line += "done\n";
        out << line;
        // Counts whole lines, so a bytes of 0 writes nothing.
        written += line.size();
    }
}
