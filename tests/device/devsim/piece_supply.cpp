#include "devsim/piece_supply.h"

#include <utility>

namespace devsim {
namespace {

// Buffers kept ready: enough to cover a few packets' worth of data.
constexpr size_t kReadyPieces = 4;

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
        // Writing every byte once maps every page; clearing keeps the memory.
        std::string piece(capacity_, '\0');
        piece.clear();
        lock.lock();
        ready_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

}  // namespace devsim
