#pragma once

// Reads one local file, and compresses it when asked, on a thread of its
// own, so that reading and compressing overlap with writing to the device:
// a codec slower than the link then sets the pace alone. The file is read in
// large blocks; the pieces handed out are at most one sync data record each
// when compressed, and whole file blocks (cut into records by the sender,
// without copying) when not.

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adb/types.h"
#include "client/compression_type.h"

class FileSendPipeline {
  public:
    struct Piece {
        Block data;              // bytes for the stream (possibly empty)
        size_t plain_bytes = 0;  // file bytes read since the previous piece
    };

    enum class Status {
        kPieces,     // pieces were taken
        kEnd,        // the whole file has been handed out
        kReadError,  // reading the file failed; error_number says why
        kEncodeError,
    };

    // Starts reading fd (borrowed, kept open by the caller until the
    // pipeline is destroyed). compression is None, Brotli, LZ4 or Zstd.
    FileSendPipeline(int fd, CompressionType compression, size_t record_size);
    // Stops the reader early when the sender gave up, and joins it.
    ~FileSendPipeline();

    FileSendPipeline(const FileSendPipeline&) = delete;
    FileSendPipeline& operator=(const FileSendPipeline&) = delete;

    // Waits for pieces and appends all that are ready to *pieces. Pieces come
    // before the end or an error is reported.
    Status Take(std::vector<Piece>* pieces, int* error_number);

  private:
    void Run(int fd, CompressionType compression, size_t record_size);
    // False when the sender has gone.
    bool Put(Piece piece);
    void End(Status status, int error_number);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    size_t queued_bytes_ = 0;
    Status end_ = Status::kPieces;  // kPieces until the reader has ended
    int error_number_ = 0;
    bool cancelled_ = false;
    std::thread reader_;
};
