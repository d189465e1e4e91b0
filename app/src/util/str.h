#pragma once

// Parsing and formatting of texts. Integers are parsed with base 0, so "0x"
// hexadecimal and leading-zero octal are accepted.

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

// The whole text must be one integer.
bool vl_str_parse_integer(const char* s, long* out);

// Up to max_items integers separated by sep; 0 for any malformed item, a
// range error or too many items. Never writes more than max_items.
size_t vl_str_parse_integers(const char* s, char sep, size_t max_items, long* out);

// An integer optionally followed by one suffix: K/k (x1000) or M/m
// (x1000000); the product must fit.
bool vl_str_parse_integer_with_suffix(const char* s, long* out);

// True when a sep-separated token of the list equals the first
// token-length characters of the name (a token that is a prefix matches).
bool vl_str_list_contains(const char* list, char sep, const char* name);

// The largest index not above max_len that cuts no UTF-8 character (the
// text's length when it is not longer).
size_t vl_str_utf8_truncation_index(const char* utf8, size_t max_len);

// Columns are runs of non-separators split by runs of separators: the index
// where the 0-based column starts, -1 when there are fewer columns.
ssize_t vl_str_index_of_column(const char* s, unsigned col, const char* seps);

// Overwrites trailing carriage returns with NUL; returns the new length.
size_t vl_str_remove_trailing_cr(char* s, size_t len);

// Each byte as "%02X " (the last space kept); a new text, or NULL.
char* vl_str_to_hex_string(const unsigned char* data, size_t len);

// Wraps the words of the text to the given columns, every line starting
// with indent spaces; a new text, or NULL. A line is longer than columns
// only when it holds a single longer word.
char* vl_str_wrap_lines(const char* input, unsigned columns, unsigned indent);
