#pragma once

#include <stddef.h>
#include <sys/uio.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <android-base/logging.h>

// An owning byte buffer. Once allocated its storage never grows and never
// moves: resizing stays within the capacity. Storage is not zero-filled.
struct Block {
    using iterator = char*;

    Block() = default;
    explicit Block(size_t size) { allocate(size); }

    template <typename Iterator>
    Block(Iterator first, Iterator last) : Block(static_cast<size_t>(last - first)) {
        std::copy(first, last, data_.get());
    }

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    Block(Block&& other) noexcept
        : data_(std::move(other.data_)), capacity_(other.capacity_), size_(other.size_) {
        other.capacity_ = 0;
        other.size_ = 0;
    }

    Block& operator=(Block&& other) noexcept {
        if (this == &other) return *this;
        clear();
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        size_ = other.size_;
        other.capacity_ = 0;
        other.size_ = 0;
        return *this;
    }

    ~Block() = default;

    // Requires an empty block; 0 leaves it empty.
    void allocate(size_t size);

    // Within the capacity of an allocated block; allocates an empty one.
    void resize(size_t new_size);

    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        clear();
        allocate(static_cast<size_t>(last - first));
        std::copy(first, last, data_.get());
    }

    void clear() {
        data_.reset();
        capacity_ = 0;
        size_ = 0;
    }

    size_t capacity() const { return capacity_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }

    char* begin() { return data_.get(); }
    const char* begin() const { return data_.get(); }
    char* end() { return data_.get() + size_; }
    const char* end() const { return data_.get() + size_; }

    char& operator[](size_t idx) { return data_[idx]; }
    const char& operator[](size_t idx) const { return data_[idx]; }

  private:
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

// A chain of Blocks consumed from the front. Data enters by moving whole
// Blocks in and leaves by moving them out; bytes are copied only where a
// block has to be split or joined.
struct IOVector {
    using value_type = char;
    using block_type = Block;
    using size_type = size_t;

    IOVector() = default;

    IOVector(const IOVector&) = delete;
    IOVector& operator=(const IOVector&) = delete;

    IOVector(IOVector&& move) noexcept;
    IOVector& operator=(IOVector&& move) noexcept;

    size_t size() const { return total_size_ - begin_offset_; }
    bool empty() const { return size() == 0; }

    size_t front_size() const;
    const char* front_data() const;

    // A Block of size 0 is ignored and stays with the caller.
    void append(Block&& block);

    // Empties the chain and returns its last block whole (its other blocks
    // are dropped), or an empty Block when there was none.
    Block clear();

    void discard_front(size_t len);
    IOVector split_front(size_t len);

    // A copy of all remaining bytes; this IOVector is unchanged.
    Block coalesce() const;

    // Calls fn(const char* data, size_t length) once per held piece, in order.
    template <typename Fn>
    void iterate_blocks(Fn&& fn) const {
        if (size() == 0) return;
        for (size_t i = front_index_; i < blocks_.size(); ++i) {
            const Block& block = blocks_[i];
            if (i == front_index_) {
                CHECK_GE(block.size(), begin_offset_);
                fn(block.data() + begin_offset_, block.size() - begin_offset_);
            } else {
                fn(block.data(), block.size());
            }
        }
    }

    // One iovec per held piece, for a gathered write.
    std::vector<iovec> to_iovec_list() const;

    // Consuming: all remaining bytes as one Block, reusing storage where it
    // can. Afterwards the content is unspecified; the owner clears or destroys it.
    Block drain_to_block();

  private:
    void release_front_block();
    void compact_chain();

    size_t total_size_ = 0;
    size_t begin_offset_ = 0;
    size_t front_index_ = 0;
    std::vector<Block> blocks_;
};
