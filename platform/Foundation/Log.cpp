#include "Foundation/Log.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "Foundation/FileSystem.h"

namespace foundation {

namespace {

std::string linePrefix() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    char prefix[128];
    snprintf(prefix, sizeof(prefix), "%s.%03ld %s[%d:%d] ", stamp, static_cast<long>(now.tv_usec / 1000),
             program_invocation_short_name, static_cast<int>(getpid()), static_cast<int>(gettid()));
    return prefix;
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        }
    }
    return escaped;
}

void LogText(const std::string& text) {
    // One call, one line: values from outside (URLs, device names, command
    // output) must not start lines of their own or steer a terminal.
    std::string body = text;
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    std::string line = linePrefix() + EscapeControlCharacters(body) + '\n';
    // Whatever the stdio buffer holds goes first, so that lines stay in order
    // with printf output to the same stream.
    fflush(stderr);
    writeAll(fileno(stderr), line);  // a failed log write has nowhere to be reported
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    LogText(text);
}

}  // namespace foundation
