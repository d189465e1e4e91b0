// Streaming compression for the simulated device's sync service, so that a
// large file is decompressed as its records arrive and compressed as it is
// sent (the whole-buffer calls in sync_codec.h would hold a transfer up for
// the whole file at one end). Same libraries and settings, and the same
// error texts, as the whole-buffer calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "devsim/device_files.h"

namespace devsim {

class PieceSupply;

// Takes a compressed stream in pieces; the plain bytes collect in pieces of
// about 1 MiB. Errors are kept until Finish.
class SyncStreamDecoder {
  public:
    explicit SyncStreamDecoder(uint32_t flags);
    ~SyncStreamDecoder();
    SyncStreamDecoder(const SyncStreamDecoder&) = delete;
    SyncStreamDecoder& operator=(const SyncStreamDecoder&) = delete;

    void Feed(std::string_view data);
    // False unless the input was exactly one complete stream of the format.
    bool Finish(FileContent* plain, std::string* error);

  private:
    struct State;
    void Append(const char* data, size_t size);
    bool Fail(const std::string& error);

    std::unique_ptr<State> state_;
    std::string error_;
    bool ended_ = false;  // the compressed stream's own end was seen
    FileContent plain_;
    std::string buffer_;  // scratch output of one library call
    std::unique_ptr<PieceSupply> supply_;  // from a file's second piece on
};

// Takes plain bytes in pieces and appends the compressed stream to `out` as
// the library produces it.
class SyncStreamEncoder {
  public:
    explicit SyncStreamEncoder(uint32_t flags);
    ~SyncStreamEncoder();
    SyncStreamEncoder(const SyncStreamEncoder&) = delete;
    SyncStreamEncoder& operator=(const SyncStreamEncoder&) = delete;

    bool Feed(std::string_view data, std::string* out);
    bool Finish(std::string* out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace devsim
