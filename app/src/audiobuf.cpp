/*
 * Implements the lock-free sample ring. Write copies at the head and then publishes the new head
 * with a release store. Read copies from the tail and then publishes the new tail the same way.
 * Each side loads the other side's index with acquire, so the bytes it copies are complete before
 * it uses them. Every index stays in [0, alloc_size) by taking it modulo alloc_size.
 */
#include "audiobuf.h"

#include <stdlib.h>
#include <string.h>

#include "util/log.h"
#include "util/memory.h"

bool vl_audiobuf_init(vl_audiobuf* buf, size_t sample_size, uint32_t capacity) {
    // One slot stays empty to tell a full ring from an empty one.
    if (capacity == UINT32_MAX) {
        LOG_OOM();
        return false;
    }
    uint32_t alloc_size = capacity + 1;
    buf->data = static_cast<uint8_t*>(vl_allocarray(alloc_size, sample_size));
    if (!buf->data) {
        LOG_OOM();
        return false;
    }
    buf->alloc_size = alloc_size;
    buf->sample_size = sample_size;
    buf->head.store(0, std::memory_order_relaxed);
    buf->tail.store(0, std::memory_order_relaxed);
    return true;
}

void vl_audiobuf_destroy(vl_audiobuf* buf) {
    free(buf->data);
    buf->data = nullptr;
}

uint32_t vl_audiobuf_read(vl_audiobuf* buf, void* to_, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(to_);
    uint32_t tail = buf->tail.load(std::memory_order_relaxed);
    uint32_t head = buf->head.load(std::memory_order_acquire);

    // Adding alloc_size first keeps the difference non-negative: with alloc_size 5, head 1 and
    // tail 3 gives (5 + 1 - 3) % 5 = 3 samples, at slots 3, 4 and 0.
    uint32_t can_read = (buf->alloc_size + head - tail) % buf->alloc_size;
    if (count > can_read) {
        count = can_read;
    }
    if (!count) {
        return 0;
    }

    if (to) {
        // The first copy runs from tail up to the end of data; any remainder wraps around to slot
        // 0.
        uint32_t right_count = buf->alloc_size - tail;
        if (right_count > count) {
            right_count = count;
        }
        memcpy(to, buf->data + tail * buf->sample_size, right_count * buf->sample_size);
        if (count > right_count) {
            uint32_t left_count = count - right_count;
            memcpy(to + right_count * buf->sample_size, buf->data, left_count * buf->sample_size);
        }
    }

    // The release store hands the slots back to the producer only after the copy out of them is
    // done.
    buf->tail.store((tail + count) % buf->alloc_size, std::memory_order_release);
    return count;
}

uint32_t vl_audiobuf_write(vl_audiobuf* buf, const void* from_, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(from_);
    uint32_t head = buf->head.load(std::memory_order_relaxed);
    uint32_t tail = buf->tail.load(std::memory_order_acquire);

    // The extra -1 keeps one slot free: with alloc_size 5 and head == tail, 4 samples fit, not 5.
    uint32_t can_write = (buf->alloc_size + tail - head - 1) % buf->alloc_size;
    if (count > can_write) {
        count = can_write;
    }
    if (!count) {
        return 0;
    }

    uint32_t right_count = buf->alloc_size - head;
    if (right_count > count) {
        right_count = count;
    }
    memcpy(buf->data + head * buf->sample_size, from, right_count * buf->sample_size);
    if (count > right_count) {
        uint32_t left_count = count - right_count;
        memcpy(buf->data, from + right_count * buf->sample_size, left_count * buf->sample_size);
    }

    buf->head.store((head + count) % buf->alloc_size, std::memory_order_release);
    return count;
}

uint32_t vl_audiobuf_can_read(vl_audiobuf* buf) {
    uint32_t head = buf->head.load(std::memory_order_acquire);
    uint32_t tail = buf->tail.load(std::memory_order_acquire);
    return (buf->alloc_size + head - tail) % buf->alloc_size;
}
