#pragma once

// A growable text, always NUL-terminated.

#include <stdbool.h>
#include <stddef.h>

typedef struct vl_strbuf {
    char* data;
    size_t len;
    size_t cap;  // without the terminator
} vl_strbuf;

bool vl_strbuf_init(vl_strbuf* buf, size_t init_cap);

// On failure (logged) the buffer stays as it was.
bool vl_strbuf_reserve(vl_strbuf* buf, size_t extra);
bool vl_strbuf_append(vl_strbuf* buf, const char* s, size_t len);
bool vl_strbuf_append_char(vl_strbuf* buf, char c);
bool vl_strbuf_append_n(vl_strbuf* buf, char c, size_t n);

#define vl_strbuf_append_static(buf, s) vl_strbuf_append(buf, s, sizeof(s) - 1)
