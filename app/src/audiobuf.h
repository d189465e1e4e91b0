#pragma once

// A ring of audio sample frames for exactly one producer and one consumer,
// without locks: the producer alone moves the head, the consumer alone moves
// the tail. One slot always stays empty, so a full ring and an empty ring
// differ.

#include <stddef.h>
#include <stdint.h>

#include <atomic>

struct vl_audiobuf {
    uint8_t* data;
    uint32_t alloc_size;   // capacity + 1
    size_t sample_size;    // bytes per sample frame (channels x bytes per sample)

    std::atomic<uint32_t> head;  // write position
    std::atomic<uint32_t> tail;  // read position
};

bool vl_audiobuf_init(struct vl_audiobuf* buf, size_t sample_size, uint32_t capacity);
void vl_audiobuf_destroy(struct vl_audiobuf* buf);

// Consumer side: copies up to `count` samples into `to`, or only discards them
// when `to` is null. Returns the number of samples taken. The producer may
// call it too (to drop old samples) while it keeps the consumer from running.
uint32_t vl_audiobuf_read(struct vl_audiobuf* buf, void* to, uint32_t count);

// Producer side: copies up to `count` samples from `from`. Returns the number
// of samples written.
uint32_t vl_audiobuf_write(struct vl_audiobuf* buf, const void* from, uint32_t count);

uint32_t vl_audiobuf_can_read(struct vl_audiobuf* buf);

static inline uint32_t vl_audiobuf_capacity(const struct vl_audiobuf* buf) {
    return buf->alloc_size - 1;
}
