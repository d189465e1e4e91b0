#pragma once

// The command line's output: nothing it prints reaches the process's real
// standard output or standard error. Every print goes into the captured text
// of the command line that printed it, which the entry hands to its caller.
//
// Each command line collects into a text of its own, so command lines that
// run at the same time on different threads never mix or empty each other's
// output. A thread prints into the text installed for it (OutputCaptureScope);
// a thread without one prints into the most recent command line's text.

#include <stddef.h>
#include <stdio.h>

#include <memory>
#include <mutex>
#include <string>

// One command line's captured text.
class CapturedOutput {
  public:
    void Append(const char* text, size_t length);
    void Clear();
    std::string Text() const;

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Starts the capture of a new command line on the calling thread: a fresh,
// empty text becomes this thread's target and the process's most recent one.
// The text stays alive while the thread runs the command line; it is owned
// by the capture records, not by the caller, so that a command line that
// ends its thread leaves nothing behind but its text.
CapturedOutput* begin_command_line_output();

// Ends the calling thread's command line capture started above (the text
// itself stays the most recent one until another command line starts).
void end_command_line_output();

// The text the calling thread prints into: its own, or else the most recent
// command line's. Threads a command starts take this along (see below).
std::shared_ptr<CapturedOutput> current_captured_output();

// Makes `output` the calling thread's target for the scope's life: for the
// helper threads of a command, which print into their command line's text.
class OutputCaptureScope {
  public:
    explicit OutputCaptureScope(std::shared_ptr<CapturedOutput> output);
    ~OutputCaptureScope();
    OutputCaptureScope(const OutputCaptureScope&) = delete;
    OutputCaptureScope& operator=(const OutputCaptureScope&) = delete;

  private:
    std::shared_ptr<CapturedOutput> output_;
    CapturedOutput* previous_;
};

// The command line's replacements of the C library's prints. The stream
// arguments are ignored: standard output and standard error land in the one
// text, in the order written.
void adb_output_append(const char* text);
int adb_output_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int adb_output_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the first size * count bytes as text, cut at the first NUL among them.
size_t adb_output_fwrite(const void* data, size_t size, size_t count, FILE* stream);

// The command line's error exit: appends the message exactly as formatted
// (no newline added) and ends the calling thread. The command line's caller
// never sees it return; the text becomes the most recent command line's,
// readable through adb_commandline_last_output.
[[noreturn]] void adb_output_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
