#include "client/stream_callbacks.h"

#include "client/captured_output.h"

// Stateless, so one object serves every thread; constant-initialised, so it
// exists before any other file's start-up code could print.
DefaultStandardStreamsCallback kDefaultStreamCallback(nullptr, nullptr);

void StandardStreamsCallbackInterface::OnStream(std::string* target, FILE* stream,
                                                const char* data, int length) {
    if (target != nullptr) {
        target->append(data, length);
        return;
    }
    adb_output_fwrite(data, 1, length, stream);
    fflush(stream);
}

void DefaultStandardStreamsCallback::OnOutput(const char* data, int length) {
    OnStream(output_target, stdout, data, length);
}

void DefaultStandardStreamsCallback::OnErrorOutput(const char* data, int length) {
    OnStream(error_target, stderr, data, length);
}

int DefaultStandardStreamsCallback::OnCompletion(int status) {
    return status;
}
