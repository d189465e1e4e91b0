/*
 * Keeps a heap text of len used bytes with room for cap bytes plus a NUL. Every append reserves
 * first, so a failed append leaves the buffer as it was.
 */
#include "util/strbuf.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "util/log.h"

bool vl_strbuf_init(vl_strbuf* buf, size_t init_cap) {
    // cap + 1 bytes are allocated, so SIZE_MAX would wrap to zero.
    if (init_cap == SIZE_MAX) {
        LOG_OOM();
        return false;
    }
    buf->data = (char*)malloc(init_cap + 1);
    if (!buf->data) {
        LOG_OOM();
        return false;
    }
    buf->data[0] = '\0';
    buf->len = 0;
    buf->cap = init_cap;
    return true;
}

bool vl_strbuf_reserve(vl_strbuf* buf, size_t extra) {
    if (buf->cap >= buf->len && buf->cap - buf->len >= extra) {
        return true;
    }
    // The new capacity is extra plus one and a half times the old: cap 10, len 8 and extra 5 give
    // 15 + 5 = 20. The check below keeps new_cap + 1 within size_t.
    size_t grown = buf->cap / 2 * 3 + (buf->cap % 2) * 3 / 2;  // cap * 3 / 2 without overflow
    if (grown < buf->cap || extra > SIZE_MAX - 1 - grown) {
        LOG_OOM();
        return false;
    }
    size_t new_cap = extra + grown;
    char* data = (char*)realloc(buf->data, new_cap + 1);
    if (!data) {
        LOG_OOM();
        return false;
    }
    buf->data = data;
    buf->cap = new_cap;
    return true;
}

bool vl_strbuf_append(vl_strbuf* buf, const char* s, size_t len) {
    if (!vl_strbuf_reserve(buf, len)) {
        return false;
    }
    memcpy(buf->data + buf->len, s, len);
    buf->len += len;
    buf->data[buf->len] = '\0';
    return true;
}

bool vl_strbuf_append_char(vl_strbuf* buf, char c) {
    return vl_strbuf_append(buf, &c, 1);
}

bool vl_strbuf_append_n(vl_strbuf* buf, char c, size_t n) {
    if (!vl_strbuf_reserve(buf, n)) {
        return false;
    }
    memset(buf->data + buf->len, c, n);
    buf->len += n;
    buf->data[buf->len] = '\0';
    return true;
}
