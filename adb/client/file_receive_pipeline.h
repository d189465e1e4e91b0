#pragma once

// Decompresses a received file and writes it to the local file on a thread
// of its own, so that the receiving thread only reads the stream: reading,
// decoding and writing the file then overlap. The file is written in large
// blocks.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "adb/types.h"
#include "client/compression_type.h"

class FileReceivePipeline {
  public:
    enum class Result {
        kOk,
        kDecodeFailed,
        kWriteFailed,  // error_number says why
    };

    // Writes to fd (borrowed; the caller keeps it open until the pipeline is
    // destroyed). compression is None, Brotli, LZ4 or Zstd.
    FileReceivePipeline(int fd, CompressionType compression);
    // Stops the writer early when the receiver gave up, and joins it.
    ~FileReceivePipeline();

    FileReceivePipeline(const FileReceivePipeline&) = delete;
    FileReceivePipeline& operator=(const FileReceivePipeline&) = delete;

    // Hands over received data. False once the writer has failed; Finish
    // then says how.
    bool Put(Block data);
    // Signals the end of the data and waits until all of it is written.
    Result Finish(int* error_number);

    // Bytes written to the file so far; any thread.
    uint64_t written() const { return written_.load(); }

  private:
    void Run(int fd, CompressionType compression);
    // Waits for the next block; false at the end of the data or on a cancel.
    bool Take(Block* block);
    void Fail(Result result, int error_number);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;
    size_t queued_bytes_ = 0;
    bool ended_ = false;      // Finish was called
    bool cancelled_ = false;  // the receiver gave up
    bool done_ = false;       // the writer has stopped
    Result result_ = Result::kOk;
    int error_number_ = 0;
    std::atomic<uint64_t> written_{0};
    std::thread writer_;
};
