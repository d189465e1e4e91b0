#pragma once

// Shared pieces of the fuzz targets: quiet logging (failed checks still
// abort, which is what the fuzzer reports), a stream that delivers an input
// and then its end as a peer would, and a worker thread for code that may end
// its calling thread.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include <android-base/unique_fd.h>

// The largest input a target accepts (the stream's socket buffer holds it
// whole).
constexpr size_t kMaxFuzzInput = 64 * 1024;

// Once per process: logs below FATAL are dropped.
void fuzz_quiet_logging();

// A connected stream whose peer sent the bytes and then closed its sending
// side. The peer end stays open (what this side writes is never read).
struct FuzzStream {
    FuzzStream(const uint8_t* data, size_t size);
    android::base::unique_fd ours;
    android::base::unique_fd peer;
};

// Runs fn on a new thread and waits for it. With fuzz_end_thread_on_fatal,
// a failed check or FATAL log in fn ends fn there, as the program ends a
// command's thread (protocol faults do that by design), without ending the
// fuzzer; the descriptors fn left open are then closed here. Returns whether
// fn returned.
bool fuzz_run_on_thread(const std::function<void()>& fn);

// Once per process: a failed check or FATAL log inside fuzz_run_on_thread
// ends only that run; anywhere else it aborts (and so is reported).
void fuzz_end_thread_on_fatal();

// Splits the input at a cursor: small values first, the rest as bytes.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
    std::string Bytes(size_t n);
    std::string Rest() { return Bytes(size_); }
    size_t remaining() const { return size_; }

  private:
    const uint8_t* data_;
    size_t size_;
};
