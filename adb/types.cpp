/*
 * Implements Block, a byte buffer whose storage is fixed once allocated, and IOVector, a chain of
 * Blocks consumed from the front. IOVector keeps its blocks in a vector. front_index_ names the
 * first live entry and begin_offset_ counts the bytes already consumed from it. total_size_ sums
 * the sizes of the live blocks, so size() subtracts the offset. discard_front, split_front and
 * drain_to_block advance these cursors; entries before front_index_ are emptied at once but erased
 * from the vector only by compact_chain.
 */
#include "adb/types.h"

#include <string.h>

// The checks enforce the empty-block precondition, so storage that is already allocated is never
// silently replaced.
void Block::allocate(size_t size) {
    const void* storage = data_.get();
    CHECK_EQ(storage, nullptr);
    CHECK_EQ(capacity_, 0U);
    CHECK_EQ(size_, 0U);
    if (size == 0) return;
    // Plain new[]: the storage is deliberately left uninitialised.
    data_.reset(new char[size]);
    capacity_ = size;
    size_ = size;
}

void Block::resize(size_t new_size) {
    // An unallocated block has no capacity to stay within, so it gets fresh storage of exactly
    // new_size.
    if (!data_) {
        allocate(new_size);
        return;
    }
    CHECK_GE(capacity_, new_size);
    size_ = new_size;
}

IOVector::IOVector(IOVector&& move) noexcept
    : total_size_(move.total_size_),
      begin_offset_(move.begin_offset_),
      front_index_(move.front_index_),
      blocks_(std::move(move.blocks_)) {
    move.clear();
}

IOVector& IOVector::operator=(IOVector&& move) noexcept {
    if (this == &move) return *this;
    total_size_ = move.total_size_;
    begin_offset_ = move.begin_offset_;
    front_index_ = move.front_index_;
    blocks_ = std::move(move.blocks_);
    move.clear();
    return *this;
}

size_t IOVector::front_size() const {
    // Past the last block, which includes an empty chain, there is no front piece: size 0 and null
    // data.
    if (front_index_ >= blocks_.size()) return 0;
    return blocks_[front_index_].size() - begin_offset_;
}

const char* IOVector::front_data() const {
    if (front_index_ >= blocks_.size()) return nullptr;
    return blocks_[front_index_].data() + begin_offset_;
}

void IOVector::append(Block&& block) {
    if (block.size() == 0) return;
    total_size_ += block.size();
    blocks_.push_back(std::move(block));
}

Block IOVector::clear() {
    total_size_ = 0;
    begin_offset_ = 0;
    front_index_ = 0;
    Block last;
    if (!blocks_.empty()) last = std::move(blocks_.back());
    blocks_.clear();
    return last;
}

void IOVector::discard_front(size_t len) {
    if (len == 0) return;
    if (len == size()) {
        clear();
        return;
    }
    CHECK_LT(len, size());

    size_t removed = 0;
    // Example: blocks of 3 and 5 bytes, begin_offset_ 1, len 4. The first block has 2 bytes left
    // and 2 > 4 fails, so it is released and removed becomes 2. The second has 5 left and 2 + 5 >
    // 4, so begin_offset_ becomes 2.
    while (removed < len) {
        size_t remaining = blocks_[front_index_].size() - begin_offset_;
        if (removed + remaining > len) {
            begin_offset_ += len - removed;
            return;
        }
        release_front_block();
        removed += remaining;
    }
}

void IOVector::release_front_block() {
    Block& front = blocks_[front_index_];
    total_size_ -= front.size();
    begin_offset_ = 0;
    front.clear();
    ++front_index_;
    // Spent entries are erased in batches so that consuming a long chain one
    // block at a time does not shift the vector on every step.
    if (front_index_ > std::max<size_t>(4, blocks_.size() / 2)) compact_chain();
}

void IOVector::compact_chain() {
    if (front_index_ == 0) return;
    blocks_.erase(blocks_.begin(), blocks_.begin() + front_index_);
    front_index_ = 0;
}

IOVector IOVector::split_front(size_t len) {
    if (len == 0) return {};
    if (len == size()) return std::move(*this);
    CHECK_GE(size(), len);

    IOVector result;

    // Whole blocks change owner without a copy.
    while (blocks_[front_index_].size() - begin_offset_ <= len) {
        Block& front = blocks_[front_index_];
        total_size_ -= front.size();
        len -= front.size() - begin_offset_;
        result.append(std::move(front));
        // Only the first moved block can carry an offset. The result keeps it so that its front
        // starts at the same byte, and the blocks left here start at 0.
        if (begin_offset_ != 0) {
            result.begin_offset_ = begin_offset_;
            begin_offset_ = 0;
        }
        ++front_index_;
    }

    if (len > 0) {
        Block& front = blocks_[front_index_];
        // Example: a 10-byte front at offset 0. len 2 copies 2 bytes out. len 7 copies the 3-byte
        // tail instead and hands the 10-byte storage, resized to 7, to the result. A nonzero
        // offset always takes the copy-out branch.
        if (begin_offset_ != 0 || len < front.size() / 2) {
            const char* first = front.data() + begin_offset_;
            result.append(Block(first, first + len));
            begin_offset_ += len;
        } else {
            // The tail is the smaller side: copy it and hand the block's own
            // storage, shortened, to the result.
            Block tail(front.data() + len, front.data() + front.size());
            total_size_ -= front.size();
            front.resize(len);
            result.append(std::move(front));
            total_size_ += tail.size();
            front = std::move(tail);
        }
    }

    return result;
}

Block IOVector::coalesce() const {
    // Exactly size() bytes; an empty chain gives an empty Block, because iterate_blocks then calls
    // nothing.
    Block block(size());
    size_t offset = 0;
    iterate_blocks([&](const char* data, size_t len) {
        memcpy(block.data() + offset, data, len);
        offset += len;
    });
    return block;
}

std::vector<iovec> IOVector::to_iovec_list() const {
    std::vector<iovec> list;
    if (size() == 0) return list;
    list.reserve(blocks_.size() - front_index_);
    iterate_blocks([&list](const char* data, size_t len) {
        // iovec's base pointer is non-const, but a gathered write only reads through it.
        list.push_back(iovec{const_cast<char*>(data), len});
    });
    return list;
}

Block IOVector::drain_to_block() {
    if (size() == 0) return {};

    if (blocks_.size() - front_index_ == 1) {
        Block block = std::move(blocks_[front_index_]);
        total_size_ -= block.size();
        if (begin_offset_ != 0) {
            // A Block's data always begins at its storage start, so the unconsumed bytes are
            // shifted down before the block is shrunk.
            memmove(block.data(), block.data() + begin_offset_, block.size() - begin_offset_);
            block.resize(block.size() - begin_offset_);
            begin_offset_ = 0;
        }
        return block;
    }

    const size_t total = size();
    // A Block never grows, so a front too small for all bytes falls back to a fresh copy.
    if (blocks_[front_index_].capacity() < total) return coalesce();

    // The front block has room for everything: gather into its storage.
    Block block = std::move(blocks_[front_index_]);
    total_size_ -= block.size();
    // Example: capacity 100, size 40, offset 10, and one more 20-byte block. 30 bytes move to the
    // start, 20 are copied after them, and the block is resized to 50.
    size_t used = block.size() - begin_offset_;
    if (begin_offset_ != 0) {
        memmove(block.data(), block.data() + begin_offset_, used);
        begin_offset_ = 0;
    }
    for (size_t i = front_index_ + 1; i < blocks_.size(); ++i) {
        memcpy(block.data() + used, blocks_[i].data(), blocks_[i].size());
        used += blocks_[i].size();
    }
    block.resize(total);
    ++front_index_;
    return block;
}
