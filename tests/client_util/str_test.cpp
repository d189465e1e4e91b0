/*
 * Table and property tests for the string helpers: integers with and without a K/M suffix, integer
 * lists split by a separator, UTF-8-aware truncation, token-prefix list matching, column lookup,
 * removal of trailing carriage returns, hex dumps and word wrapping. Each table test passes every
 * case through one helper and checks the value only when the case expects success. The output
 * starts at -1 so that a success that never writes it is caught. The wrap test builds random text
 * from a fixed seed, so a failing round repeats on every run, and it checks invariants rather than
 * exact output.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/str.h"

namespace {

// One parse expectation: the input text, whether parsing must succeed, and the value that is
// compared only when it does.
struct SuffixCase {
    const char* text;
    bool ok;
    long value;
};

TEST(ClientStr, IntegerWithSuffixTable) {
    // LONG_MAX times 1000 cannot fit in a long, so this text belongs among the failing cases.
    const std::string max_k = std::to_string(LONG_MAX) + "K";
    // LONG_MAX / 1000000 rounds down, so one more than it, times a million, is already past
    // LONG_MAX and must fail.
    const std::string big_m = std::to_string(LONG_MAX / 1000000 + 1) + "M";
    // LONG_MIN / 1000 truncates toward zero, which gives the most negative multiple of 1000 that
    // still fits; the expected value below is computed the same way.
    const std::string min_k = std::to_string(LONG_MIN / 1000) + "k";
    // The cases hold c_str pointers into max_k, big_m and min_k, so those strings are declared
    // first and never changed while the table is in use.
    const std::vector<SuffixCase> cases = {
        {"4M", true, 4000000},
        {"128K", true, 128000},
        {"5k", true, 5000},
        {"2m", true, 2000000},
        {"0x10K", true, 16000},  // base 0: hexadecimal
        {"010", true, 8},        // leading zero: octal
        {"42", true, 42},
        {"-3K", true, -3000},
        {min_k.c_str(), true, LONG_MIN / 1000 * 1000},
        {"4MB", false, 0},
        {"M", false, 0},
        {"", false, 0},
        {"4 M", false, 0},
        {"4G", false, 0},
        {"K4", false, 0},
        {max_k.c_str(), false, 0},
        {big_m.c_str(), false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const SuffixCase& c : cases) {
        // No successful case expects -1, so a parse that reports success without writing the
        // output shows up as a mismatch.
        long value = -1;
        EXPECT_EQ(c.ok, vl_str_parse_integer_with_suffix(c.text, &value)) << "case '" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(c.value, value) << "case '" << c.text << "'";
        }
    }
}

// The plain parser uses the same base detection ("0x1f" gives 31, "017" gives 15) but refuses a
// suffix, trailing junk or a trailing space.
TEST(ClientStr, IntegerTable) {
    const struct {
        const char* text;
        bool ok;
        long value;
    } cases[] = {
        {"0", true, 0},   {"-12", true, -12}, {"0x1f", true, 31}, {"017", true, 15},
        {"", false, 0},   {"12a", false, 0},  {"1 ", false, 0},   {"99999999999999999999", false, 0},
        {"4K", false, 0},
    };
    for (const auto& c : cases) {
        long value = -1;
        EXPECT_EQ(c.ok, vl_str_parse_integer(c.text, &value)) << "case '" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(c.value, value) << "case '" << c.text << "'";
        }
    }
}

TEST(ClientStr, IntegersWithSeparator) {
    long out[3] = {-1, -1, -1};
    // Two values against a maximum of two: the count is 2 and both slots are written.
    EXPECT_EQ(2u, vl_str_parse_integers("27183:27199", ':', 2, out));
    EXPECT_EQ(27183, out[0]);
    EXPECT_EQ(27199, out[1]);

    // The third slot is preset to -7 so that a write past the maximum would be visible.
    long guard[3] = {-1, -1, -7};
    // Three values exceed the maximum of two, so the whole call fails with 0 rather than returning
    // a partial count.
    EXPECT_EQ(0u, vl_str_parse_integers("1:2:3", ':', 2, guard));
    EXPECT_EQ(-7, guard[2]) << "never writes past the maximum";

    EXPECT_EQ(1u, vl_str_parse_integers("5", ':', 2, out));
    // An empty field on either side, the wrong separator and an empty string are all reported as 0
    // values.
    EXPECT_EQ(0u, vl_str_parse_integers("1:", ':', 2, out));
    EXPECT_EQ(0u, vl_str_parse_integers(":1", ':', 2, out));
    EXPECT_EQ(0u, vl_str_parse_integers("1;2", ':', 2, out));
    EXPECT_EQ(0u, vl_str_parse_integers("", ':', 2, out));
}

TEST(ClientStr, Utf8TruncationTable) {
    // "a" + é (2 bytes) + € (3 bytes) + 😀 (4 bytes) = bytes 0 | 1-2 | 3-5 | 6-9
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // Each limit maps to the last character boundary at or before it. A limit of 4 falls inside
    // the euro sign's bytes 3-5, so the index backs up to 3. Limits past the 10-byte length clamp
    // to 10.
    const struct {
        size_t max;
        size_t expected;
    } cases[] = {
        {0, 0},   {1, 1},  {2, 1},  // inside the 2-byte sequence
        {3, 3},   {4, 3},  {5, 3},  // inside the 3-byte sequence
        {6, 6},   {7, 6},  {8, 6},  {9, 6},  // inside the 4-byte sequence
        {10, 10}, {11, 10}, {100, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, vl_str_utf8_truncation_index(text, c.max)) << "limit " << c.max;
    }
    // Plain ASCII needs no backing up: a limit equal to the length returns that length.
    EXPECT_EQ(5u, vl_str_utf8_truncation_index("hello", 5));
}

TEST(ClientStr, ListContainsMatchesTokenPrefixes) {
    EXPECT_TRUE(vl_str_list_contains("opengl,software", ',', "software"));
    // A list token matches when it is a prefix of the query, so "opengl" accepts "opengles2".
    EXPECT_TRUE(vl_str_list_contains("opengl,software", ',', "opengles2"));  // token is a prefix
    EXPECT_FALSE(vl_str_list_contains("opengl,software", ',', "direct3d"));
    // The reverse does not match: a query shorter than the token is not found.
    EXPECT_FALSE(vl_str_list_contains("opengles2", ',', "opengl"));
}

TEST(ClientStr, IndexOfColumn) {
    const char* line = "192.168.1.0/24 dev wlan0  proto kernel scope link src 192.168.1.5";
    // Runs of delimiters count as one gap, so the double space before "proto" adds no empty
    // column.
    EXPECT_EQ(0, vl_str_index_of_column(line, 0, " "));
    EXPECT_EQ(19, vl_str_index_of_column(line, 2, " "));
    EXPECT_EQ(0, strncmp(line + vl_str_index_of_column(line, 8, " "), "192.168.1.5", 11));
    EXPECT_EQ(-1, vl_str_index_of_column(line, 9, " "));
    // A trailing delimiter does not open another column, so "a b " has only columns 0 and 1, and
    // an empty string has none.
    EXPECT_EQ(-1, vl_str_index_of_column("a b ", 2, " "));
    EXPECT_EQ(-1, vl_str_index_of_column("", 0, " "));
    // Any character of the delimiter set separates, and two tabs are one gap, so column 1 starts
    // at offset 3.
    EXPECT_EQ(3, vl_str_index_of_column("a\t\tb", 1, " \t"));
}

TEST(ClientStr, TrailingCrAndHex) {
    char text[] = "line\r\r";
    // Every trailing CR goes, not just the last one: the returned length is 4 and the string is
    // cut there.
    EXPECT_EQ(4u, vl_str_remove_trailing_cr(text, strlen(text)));
    EXPECT_STREQ("line", text);

    const unsigned char bytes[] = {0x00, 0xAB, 0x7f};
    char* hex = vl_str_to_hex_string(bytes, sizeof(bytes));
    ASSERT_NE(nullptr, hex);
    // Each byte becomes two uppercase hex digits followed by a space, the last one included; the
    // result is on the heap and freed by the caller.
    EXPECT_STREQ("00 AB 7F ", hex);
    free(hex);
}

// Splits on any whitespace, so spaces and newlines compare alike when the wrapped words are
// checked against the input.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

TEST(ClientStr, WrapLinesProperty) {
    std::mt19937 gen(1234);
    for (int round = 0; round < 300; ++round) {
        const unsigned columns = 20, indent = 4;
        std::string text;
        int words = std::uniform_int_distribution<int>(0, 30)(gen);
        for (int w = 0; w < words; ++w) {
            // Words of up to 24 letters can exceed the 20-column width, which exercises the case
            // of one word that cannot fit.
            int len = std::uniform_int_distribution<int>(1, 24)(gen);
            for (int i = 0; i < len; ++i) text += (char)('a' + gen() % 26);
            // About one separator in five is a newline, so wrapping is also checked across
            // existing line breaks.
            text += (gen() % 5 == 0) ? '\n' : ' ';
        }
        char* wrapped = vl_str_wrap_lines(text.c_str(), columns, indent);
        ASSERT_NE(nullptr, wrapped);
        std::string out = wrapped;
        free(wrapped);

        EXPECT_EQ(split_words(text), split_words(out)) << "words in order and unchanged";
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // Every output line starts with the full indent, including a line that holds an
            // overflowing word.
            EXPECT_EQ(std::string(indent, ' '), line.substr(0, indent)) << "'" << line << "'";
            // line.size() includes the indent, so the indent counts toward the width; only a
            // single word may push a line past it.
            if (line.size() > columns) {
                EXPECT_EQ(1u, split_words(line).size()) << "only a single long word may overflow: '"
                                                        << line << "'";
            }
        }
    }
}

TEST(ClientStr, WrapLinesExamples) {
    char* out = vl_str_wrap_lines("one two three four five", 12, 2);
    ASSERT_NE(nullptr, out);
    // The 2-space indent counts toward the 12 columns. "  one two" is 9 characters, and adding "
    // three" would make 15. "  three four" is exactly 12 and stays together, so a line may reach
    // the width. No newline is added after the last line.
    EXPECT_STREQ("  one two\n  three four\n  five", out);
    free(out);
    // When nothing needs wrapping, existing newlines are kept, the final one included.
    out = vl_str_wrap_lines("keep\nbreaks\n", 80, 0);
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("keep\nbreaks\n", out);
    free(out);
}

}  // namespace
