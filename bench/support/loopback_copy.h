// Baselines for the throughput benchmarks: a plain copy over loopback TCP
// between two threads of this process, and the table of ratios that each
// benchmark prints at its end.
#pragma once

#include <stddef.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Megabytes (2^20 bytes) per second for bytes moved since start.
double megabytes_per_second(size_t bytes, std::chrono::steady_clock::time_point start);

// Points *data at the next piece of the data (which stays valid until the
// next call) and returns its length: 0 at the end, -1 on a failure.
using CopySource = std::function<long(const char** data)>;
// Takes one piece of the data; false on a failure.
using CopySink = std::function<bool(const char* data, size_t length)>;

// Sends what source gives, one write per piece, over a loopback TCP
// connection to a reader that hands every read (of up to chunk bytes) to
// sink. MB/s of the whole copy, or 0 when anything failed.
double loopback_copy(size_t chunk, const CopySource& source, const CopySink& sink);

// size bytes from memory to memory (the same chunk written over and over,
// read into one buffer and dropped).
double loopback_memory_copy(size_t size, size_t chunk);

// A file read in pieces of chunk bytes, sent, and written to a new file at
// `to` (removed afterwards): the copy with the file system's part in it.
double loopback_file_copy(const std::string& from, const std::string& to, size_t chunk);

// The lines that close a benchmark's output: a rate, the baseline it is held
// against, and their ratio, measured in the same run.
class RatioTable {
  public:
    void Add(const std::string& name, double rate, const std::string& baseline,
             double baseline_rate);
    void Print() const;

  private:
    struct Row {
        std::string name;
        double rate;
        std::string baseline;
        double baseline_rate;
    };
    std::vector<Row> rows_;
};
