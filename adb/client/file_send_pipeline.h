#pragma once

// Reads one local file, and compresses it when asked, on threads of their
// own, so that reading and compressing overlap with writing to the device:
// a codec slower than the link then sets the pace alone. The file is read in
// large blocks, on a thread apart from the codec's so that the codec never
// waits for the disk; the pieces handed out are at most one sync data record
// each when compressed, and whole file blocks (cut into records by the
// sender, without copying) when not.

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adb/types.h"
#include "client/compression_type.h"

class Encoder;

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
    // Stops the threads early when the sender gave up, and joins them.
    ~FileSendPipeline();

    FileSendPipeline(const FileSendPipeline&) = delete;
    FileSendPipeline& operator=(const FileSendPipeline&) = delete;

    // Waits for pieces and appends all that are ready to *pieces. Pieces come
    // before the end or an error is reported.
    Status Take(std::vector<Piece>* pieces, int* error_number);

  private:
    // Reads fd to its end; hands the blocks to the codec's thread when
    // encoding, straight to the sender otherwise.
    void Read(int fd, bool encoding);
    void Encode(CompressionType compression, size_t record_size);
    bool Compress(Encoder* encoder, Block input, bool last);

    // The reader's side of the hand-over to the codec. False when the
    // pipeline was cancelled.
    bool PutInput(Block block);
    void EndInput(Status status, int error_number);
    // The codec's side: a block, or the reader's end (kEnd or kReadError).
    // False when the pipeline was cancelled.
    bool TakeInput(Block* block, Status* end, int* error_number);

    // False when the sender has gone.
    bool Put(Piece piece);
    void End(Status status, int error_number);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    size_t queued_bytes_ = 0;
    Status end_ = Status::kPieces;  // kPieces until the pipeline has ended
    int error_number_ = 0;
    bool cancelled_ = false;

    // File blocks read but not yet compressed.
    std::condition_variable input_changed_;
    std::deque<Block> input_;
    Status input_end_ = Status::kPieces;  // kPieces until the reader has ended
    int input_error_number_ = 0;

    std::thread encoder_;
    std::thread reader_;
};
