/*
 * Tests the packet helpers: the aheader field layout, command constants and protocol limits,
 * apacket allocation and freeing, the payload checksum, and the text renderings used for tracing.
 * Golden strings fix the exact output of hex_dump_text and packet_header_text. The trace test
 * shows packet_trace_text joins name, direction, header text and hex dump of the whole payload.
 */
#include <stddef.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "adb/packet.h"

namespace {

// Six 32-bit fields placed back to back at 4-byte steps, with no padding between them.
static_assert(offsetof(aheader, command) == 0);
static_assert(offsetof(aheader, arg0) == 4);
static_assert(offsetof(aheader, arg1) == 8);
static_assert(offsetof(aheader, data_length) == 12);
static_assert(offsetof(aheader, data_checksum) == 16);
static_assert(offsetof(aheader, magic) == 20);

TEST(PacketTest, CommandLettersAreLittleEndian) {
    struct {
        uint32_t value;
        const char* letters;
    } commands[] = {{A_CNXN, "CNXN"}, {A_AUTH, "AUTH"}, {A_STLS, "STLS"}, {A_OPEN, "OPEN"},
                    {A_OKAY, "OKAY"}, {A_WRTE, "WRTE"}, {A_CLSE, "CLSE"}};
    for (const auto& c : commands) {
        uint32_t from_letters;
        // memcpy reads the four letters in host byte order, so on a little-endian host the first
        // letter lands in the lowest byte.
        memcpy(&from_letters, c.letters, 4);
        EXPECT_EQ(from_letters, c.value) << c.letters;
    }
    EXPECT_EQ(0x01000001u, static_cast<uint32_t>(A_PROTOCOL_VERSION));
    EXPECT_EQ(0x01000000u, static_cast<uint32_t>(A_PROTOCOL_VERSION_MIN));
    EXPECT_EQ(0x01000000u, static_cast<uint32_t>(A_TLS_VERSION));
    EXPECT_EQ(0x100000u, static_cast<uint32_t>(MAX_PACKET_PAYLOAD));
}

TEST(PacketTest, AllocZeroesAndFreeAcceptsNull) {
    apacket* p = alloc_apacket();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, p->msg.command);
    EXPECT_EQ(0u, p->msg.arg0);
    EXPECT_EQ(0u, p->msg.arg1);
    EXPECT_EQ(0u, p->msg.data_length);
    EXPECT_EQ(0u, p->msg.data_checksum);
    EXPECT_EQ(0u, p->msg.magic);
    EXPECT_EQ(nullptr, p->payload.data());
    p->payload.resize(100);
    // free_apacket must accept a packet whose payload holds storage, and a null pointer.
    free_apacket(p);
    free_apacket(nullptr);
}

// data_length is set apart from the payload so cases can make the two disagree.
apacket* packet_with_payload(const std::string& bytes, uint32_t data_length) {
    apacket* p = alloc_apacket();
    p->payload.assign(bytes.begin(), bytes.end());
    p->msg.data_length = data_length;
    return p;
}

TEST(PacketTest, ChecksumCases) {
    struct {
        const char* name;
        std::string payload;
        uint32_t data_length;
        uint32_t sum;
    } cases[] = {
            {"empty", "", 0, 0},
            {"ascii", "abc", 3, 'a' + 'b' + 'c'},
            {"0xff counts as 255", std::string(4, '\xff'), 4, 4 * 255},
            {"only data_length bytes", "abc", 2, 'a' + 'b'},
            {"length above payload stops at the payload", "abc", 1000, 'a' + 'b' + 'c'},
            {"length on empty payload", "", 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apacket* p = packet_with_payload(c.payload, c.data_length);
        // Bytes add as unsigned values (0xff counts 255) over the smaller of data_length and
        // payload size: "abc" with length 2 sums 'a' + 'b', and with length 1000 stops after 'c'.
        EXPECT_EQ(c.sum, apacket_checksum(p));
        free_apacket(p);
    }
}

TEST(PacketTest, ChecksumWrapsModulo2To32) {
    // 16843009 bytes of 0xff sum to exactly 0xffffffff; one more wraps to 254.
    const size_t len = 16843010;
    apacket* p = alloc_apacket();
    p->payload.resize(len);
    memset(p->payload.data(), 0xff, len);
    p->msg.data_length = len;
    EXPECT_EQ(254u, apacket_checksum(p));
    p->msg.data_length = len - 1;
    EXPECT_EQ(0xffffffffu, apacket_checksum(p));
    free_apacket(p);
}

TEST(PacketTest, HexDumpGoldenTexts) {
    struct {
        std::string bytes;
        const char* text;
    } cases[] = {
            {"", " "},
            {"hello", "68656c6c6f hello"},
            {std::string("a\0\n\x7f\xff", 5), "61000a7fff a...."},
            {"0123456789abcdef", "30313233343536373839616263646566 0123456789abcdef"},
            {"0123456789abcdefX",
             "30313233343536373839616263646566 0123456789abcdef [truncated]"},
            {std::string(100, ' '),
             "20202020202020202020202020202020                  [truncated]"},
    };
    for (const auto& c : cases) {
        // Up to 16 bytes show as hex, a space, then characters with non-printable ones as '.';
        // longer input shows its first 16 and appends " [truncated]", and empty input gives one
        // space.
        EXPECT_EQ(c.text, hex_dump_text(c.bytes.data(), c.bytes.size()));
    }
    EXPECT_EQ(" ", hex_dump_text(nullptr, 0));
}

TEST(PacketTest, HeaderGoldenTexts) {
    struct {
        aheader msg;
        const char* text;
    } cases[] = {
            {{A_CNXN, 0x01000001, 0x100000, 300, 0, 0},
             "[CNXN] arg0=0x1000001 arg1=0x100000 (len=300) "},
            {{A_OKAY, 1, 255, 0, 0, 0}, "[OKAY] arg0=1 arg1=255 (len=0) "},
            {{A_WRTE, 256, 0, 7, 0, 0}, "[WRTE] arg0=0x100 arg1=0 (len=7) "},
            {{0x00414243, 0, 0, 0, 0, 0}, "[00414243] arg0=0 arg1=0 (len=0) "},
            {{0x7f4e5843, 0, 0, 0, 0, 0}, "[7f4e5843] arg0=0 arg1=0 (len=0) "},
            {{0x207e2020, 0, 0, 0, 0, 0}, "[  ~ ] arg0=0 arg1=0 (len=0) "},
    };
    for (const auto& c : cases) {
        // Arguments up to 255 print in decimal and from 256 in hex (256 gives 0x100); commands not
        // shown as text appear as eight hex digits.
        EXPECT_EQ(c.text, packet_header_text(&c.msg));
    }
}

TEST(PacketTest, TraceTextJoinsNameDirectionHeaderAndWholePayload) {
    apacket* p = packet_with_payload("abc", 3);
    p->msg.command = A_WRTE;
    p->msg.arg0 = 1;
    p->msg.arg1 = 2;
    EXPECT_EQ("host-1: to remote: [WRTE] arg0=1 arg1=2 (len=3) 616263 abc",
              packet_trace_text("host-1", "to remote", p));
    free_apacket(p);

    apacket* empty = alloc_apacket();
    empty->msg.command = A_CLSE;
    // An empty payload dumps as one space, so the text ends with the header's trailing space plus
    // that one.
    EXPECT_EQ("x: from remote: [CLSE] arg0=0 arg1=0 (len=0)  ",
              packet_trace_text("x", "from remote", empty));
    free_apacket(empty);
}

}  // namespace
