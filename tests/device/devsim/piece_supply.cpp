#include "devsim/piece_supply.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace devsim {
namespace {

// Buffers kept ready: enough to cover a few packets' worth of data.
constexpr size_t kReadyPieces = 4;

// Maps the pages of the buffer that are not mapped yet; memory malloc hands
// out again costs nothing here, unlike writing it over.
bool MapPages(char* data, size_t size) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<uintptr_t>(data);
    uintptr_t first = (start + page - 1) & ~(page - 1);
    uintptr_t end = (start + size) & ~(page - 1);
    return end <= first ||
           madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

}  // namespace

PieceSupply::PieceSupply(size_t capacity) : capacity_(capacity), worker_([this] { Run(); }) {}

PieceSupply::~PieceSupply() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::string PieceSupply::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    std::string piece = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return piece;
}

void PieceSupply::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || ready_.size() < kReadyPieces; });
        if (stopping_) return;
        lock.unlock();
        std::string piece;
        piece.reserve(capacity_);
        if (!MapPages(piece.data(), capacity_)) {
            // Writing every byte once maps every page; clearing keeps the memory.
            piece.resize(capacity_);
            piece.clear();
        }
        lock.lock();
        ready_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

}  // namespace devsim
