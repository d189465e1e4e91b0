/*
 * Parses integers and integer lists with strtol, tests list membership, finds UTF-8-safe cut
 * points and column starts, and builds hex dumps and wrapped texts. The builders return new heap
 * texts that the caller frees; wrapping assembles its output in a vl_strbuf and frees it on any
 * failed append.
 */
#include "util/str.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/log.h"
#include "util/strbuf.h"

bool vl_str_parse_integer(const char* s, long* out) {
    char* endptr;
    if (*s == '\0') {
        return false;
    }
    // errno is reset because strtol sets it only on a range error. strtol skips leading
    // whitespace, so " 12" parses but "12 " does not.
    errno = 0;
    long value = strtol(s, &endptr, 0);
    if (errno == ERANGE || endptr == s || *endptr != '\0') {
        return false;
    }
    *out = value;
    return true;
}

size_t vl_str_parse_integers(const char* s, char sep, size_t max_items, long* out) {
    size_t count = 0;
    for (;;) {
        char* endptr;
        errno = 0;
        long value = strtol(s, &endptr, 0);
        // The count is checked before storing, so an item beyond max_items fails the whole parse:
        // with max_items 2, "1,2,3" gives 0. An empty item, as in "1,,2" or a trailing sep, leaves
        // endptr at s and also gives 0.
        if (errno == ERANGE || endptr == s || count == max_items) {
            return 0;
        }
        out[count++] = value;
        if (*endptr == '\0') {
            return count;
        }
        if (*endptr != sep) {
            return 0;
        }
        s = endptr + 1;
    }
}

bool vl_str_parse_integer_with_suffix(const char* s, long* out) {
    char* endptr;
    if (*s == '\0') {
        return false;
    }
    errno = 0;
    long value = strtol(s, &endptr, 0);
    if (errno == ERANGE || endptr == s) {
        return false;
    }
    long mul = 1;
    // At most one suffix character may follow: "12k" gives 12000, while "12kb" fails.
    if (*endptr != '\0') {
        if (endptr[1] != '\0') {
            return false;
        }
        if (*endptr == 'K' || *endptr == 'k') {
            mul = 1000;
        } else if (*endptr == 'M' || *endptr == 'm') {
            mul = 1000000;
        } else {
            return false;
        }
    }
    // Comparing against LONG_MAX / mul cannot overflow itself, and negatives are bounded too, so
    // "-3M" gives -3000000.
    if (value > LONG_MAX / mul || value < LONG_MIN / mul) {
        return false;
    }
    *out = value * mul;
    return true;
}

bool vl_str_list_contains(const char* list, char sep, const char* name) {
    for (;;) {
        const char* end = strchr(list, sep);
        size_t token_len = end ? (size_t)(end - list) : strlen(list);
        if (!strncmp(list, name, token_len)) {
            return true;
        }
        if (!end) {
            return false;
        }
        list = end + 1;
    }
}

size_t vl_str_utf8_truncation_index(const char* utf8, size_t max_len) {
    size_t len = strlen(utf8);
    if (len <= max_len) {
        return len;
    }
    // utf8[max_len] exists because the text is longer. If it is a continuation byte, cutting there
    // would split a character: for "a" followed by the two bytes of "é", max_len 2 steps back to
    // 1.
    size_t index = max_len;
    // A continuation byte (10xxxxxx) is never the first byte of a character.
    while (index > 0 && ((unsigned char)utf8[index] & 0xC0) == 0x80) {
        --index;
    }
    return index;
}

ssize_t vl_str_index_of_column(const char* s, unsigned col, const char* seps) {
    // Leading separators are skipped first, and each turn skips one column and the separators
    // after it. For "  ab  cd" with seps " ", column 1 gives 6 and column 2 gives -1.
    size_t index = strspn(s, seps);
    for (unsigned current = 0; current < col && s[index] != '\0'; ++current) {
        index += strcspn(s + index, seps);
        index += strspn(s + index, seps);
    }
    return s[index] != '\0' ? (ssize_t)index : -1;
}

size_t vl_str_remove_trailing_cr(char* s, size_t len) {
    while (len > 0 && s[len - 1] == '\r') {
        s[--len] = '\0';
    }
    return len;
}

char* vl_str_to_hex_string(const unsigned char* data, size_t len) {
    if (len > (SIZE_MAX - 1) / 3) {
        LOG_OOM();
        return NULL;
    }
    char* text = (char*)malloc(len * 3 + 1);
    if (!text) {
        LOG_OOM();
        return NULL;
    }
    for (size_t i = 0; i < len; ++i) {
        // Each snprintf puts its NUL where the next item starts, and that item overwrites it. The
        // final NUL is set below, which also covers len 0. For {0x0A, 0xFF} the result is "0A FF
        // ".
        snprintf(text + i * 3, 4, "%02X ", data[i]);
    }
    text[len * 3] = '\0';
    return text;
}

char* vl_str_wrap_lines(const char* input, unsigned columns, unsigned indent) {
    vl_strbuf buf;
    if (!vl_strbuf_init(&buf, strlen(input) * 3 / 2)) {
        return NULL;
    }
    if (indent && !vl_strbuf_append_n(&buf, ' ', indent)) {
        goto error;
    }
    {
        // col is the current line's length including the indent. A separator is held back until
        // the next word is known, so a space that would overrun the line becomes the line break
        // instead.
        size_t col = indent;
        char pending = '\0';  // the separator after the previous word
        for (;;) {
            if (*input == '\0') {
                // A final space that would pass the last column is left out.
                bool fits = pending != ' ' || col + 1 <= columns;
                if (pending && fits && !vl_strbuf_append_char(&buf, pending)) {
                    goto error;
                }
                return buf.data;
            }
            size_t word_len = strcspn(input, " \n");
            char next = input[word_len];

            // With columns 4, indent 0 and "ab cd": "ab" ends at col 2, and "cd" needs 2 + 2 + 1 =
            // 5 > 4, so a newline replaces the held space.
            if (col + word_len + (pending == ' ' ? 1 : 0) > columns) {
                if (!vl_strbuf_append_char(&buf, '\n') ||
                    !vl_strbuf_append_n(&buf, ' ', indent)) {
                    goto error;
                }
                col = indent;
            } else if (pending) {
                if (!vl_strbuf_append_char(&buf, pending)) {
                    goto error;
                }
                if (pending == '\n') {
                    if (!vl_strbuf_append_n(&buf, ' ', indent)) {
                        goto error;
                    }
                    col = indent;
                } else {
                    ++col;
                }
            }

            if (word_len && !vl_strbuf_append(&buf, input, word_len)) {
                goto error;
            }
            col += word_len;
            input += word_len;
            if (next) {
                ++input;
            }
            pending = next;
        }
    }

error:
    free(buf.data);
    return NULL;
}
