#pragma once

// A growable FIFO of pointers in a ring buffer, for the queues of owned
// frame and packet references of the delay buffer and the recorder. When
// full, the capacity grows to capacity + capacity / 2 (at least 10) and the
// queued items keep their order.

#include <stdlib.h>

#include "util/memory.h"

template <typename T>
struct vl_ring_queue {
    T** items;
    size_t cap;
    size_t origin;
    size_t size;
};

template <typename T>
void vl_ring_queue_init(vl_ring_queue<T>* queue) {
    queue->items = nullptr;
    queue->cap = 0;
    queue->origin = 0;
    queue->size = 0;
}

template <typename T>
void vl_ring_queue_destroy(vl_ring_queue<T>* queue) {
    free(queue->items);
    vl_ring_queue_init(queue);
}

template <typename T>
bool vl_ring_queue_is_empty(const vl_ring_queue<T>* queue) {
    return queue->size == 0;
}

// False (the queue unchanged) when it could not grow.
template <typename T>
bool vl_ring_queue_push(vl_ring_queue<T>* queue, T* item) {
    if (queue->size == queue->cap) {
        size_t new_cap = queue->cap + queue->cap / 2;
        if (new_cap < 10) {
            new_cap = 10;
        }
        T** items = static_cast<T**>(vl_allocarray(new_cap, sizeof(T*)));
        if (!items) {
            return false;
        }
        for (size_t i = 0; i < queue->size; ++i) {
            items[i] = queue->items[(queue->origin + i) % queue->cap];
        }
        free(queue->items);
        queue->items = items;
        queue->cap = new_cap;
        queue->origin = 0;
    }
    queue->items[(queue->origin + queue->size) % queue->cap] = item;
    ++queue->size;
    return true;
}

// The oldest item, or null when empty.
template <typename T>
T* vl_ring_queue_front(const vl_ring_queue<T>* queue) {
    return queue->size ? queue->items[queue->origin] : nullptr;
}

// Removes and returns the oldest item, or null when empty.
template <typename T>
T* vl_ring_queue_pop(vl_ring_queue<T>* queue) {
    if (!queue->size) {
        return nullptr;
    }
    T* item = queue->items[queue->origin];
    queue->origin = (queue->origin + 1) % queue->cap;
    --queue->size;
    return item;
}
