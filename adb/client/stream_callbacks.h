#pragma once

// Receivers of one remote command's output: its standard output and error in
// chunks, then its exit status. kDefaultStreamCallback puts both streams into
// the command line's captured output and passes the status through.

#include <stdio.h>

#include <string>

class StandardStreamsCallbackInterface {
  public:
    constexpr StandardStreamsCallbackInterface() = default;
    StandardStreamsCallbackInterface(const StandardStreamsCallbackInterface&) = delete;
    StandardStreamsCallbackInterface& operator=(const StandardStreamsCallbackInterface&) = delete;

    virtual void OnOutput(const char* data, int length) = 0;
    virtual void OnErrorOutput(const char* data, int length) = 0;
    // Called once at the end; the result is what the caller gets back.
    virtual int OnCompletion(int status) = 0;

    // Appends to *target when given, else prints into the captured output.
    static void OnStream(std::string* target, FILE* stream, const char* data, int length);

  protected:
    // Never deleted through the interface.
    ~StandardStreamsCallbackInterface() = default;
};

class DefaultStandardStreamsCallback : public StandardStreamsCallbackInterface {
  public:
    // Either target may be null: that stream goes into the captured output.
    constexpr DefaultStandardStreamsCallback(std::string* output_target,
                                             std::string* error_target)
        : output_target(output_target), error_target(error_target) {}
    ~DefaultStandardStreamsCallback() = default;

    void OnOutput(const char* data, int length) override;
    void OnErrorOutput(const char* data, int length) override;
    int OnCompletion(int status) override;

  private:
    std::string* output_target;
    std::string* error_target;
};

// Drops both streams.
class SilentStandardStreamsCallbackInterface : public StandardStreamsCallbackInterface {
  public:
    ~SilentStandardStreamsCallbackInterface() = default;
    void OnOutput(const char*, int) override {}
    void OnErrorOutput(const char*, int) override {}
    int OnCompletion(int status) override { return status; }
};

// Both streams into the captured output; lives for the whole process.
extern DefaultStandardStreamsCallback kDefaultStreamCallback;
