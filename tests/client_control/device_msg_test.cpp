/*
 * Checks vl_device_msg_deserialize on raw byte buffers. It returns the number of bytes one whole
 * message took, 0 while the buffer holds only part of one, and -1 for an unknown type. A message
 * decoded whole must be destroyed to free what it holds.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_msg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// expected is what the deserialise call must return for bytes: consumed length, 0 or -1.
struct Case {
    const char* name;
    Bytes bytes;
    ssize_t expected;
};

TEST(DeviceMessage, WholeMessagesPartialMessagesAndErrors) {
    // A clipboard is the type byte, a big-endian 32-bit length and the text, so "abc" takes 5 + 3
    // = 8. An ack is the type byte plus an 8-byte sequence, 9 in all. UHID output has a 2-byte id
    // and a 2-byte size before its data, so size 4 takes 5 + 4 = 9. Bytes after a whole message
    // are left for the next call, as the 6 of 8 shows.
    const Case cases[] = {
        {"empty buffer", {}, 0},
        {"clipboard type only", {0x00}, 0},
        {"clipboard with a partial length", {0x00, 0x00, 0x00, 0x00}, 0},
        {"clipboard with an empty text", {0x00, 0x00, 0x00, 0x00, 0x00}, 5},
        {"clipboard with part of its text", {0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b'}, 0},
        {"clipboard with its text", {0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}, 8},
        {"clipboard followed by more", {0x00, 0x00, 0x00, 0x00, 0x01, 'a', 0x01, 0x00}, 6},
        {"ack of 8 bytes", {0x01, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"ack of 9 bytes", {0x01, 0, 0, 0, 0, 0, 0, 0, 7}, 9},
        {"UHID output of size 4 with 8 bytes", {0x02, 0x00, 0x01, 0x00, 0x04, 1, 2, 3}, 0},
        {"UHID output of size 4 with 9 bytes", {0x02, 0x00, 0x01, 0x00, 0x04, 1, 2, 3, 4}, 9},
        {"UHID output of size 0", {0x02, 0x00, 0x01, 0x00, 0x00}, 5},
        {"unknown type 3", {0x03, 0x00}, -1},
        {"unknown type 7", {0x07}, -1},
    };
    for (const Case& c : cases) {
        vl_device_msg msg;
        ssize_t r = vl_device_msg_deserialize(c.bytes.data(), c.bytes.size(), &msg);
        EXPECT_EQ(r, c.expected) << c.name;
        // Only a message decoded whole was filled in, so only then is there something to free.
        if (r > 0) {
            vl_device_msg_destroy(&msg);
        }
    }
}

TEST(DeviceMessage, DecodedFields) {
    // The length counts bytes, so the two bytes 0xC3 0xA9 count as two and come back unchanged in
    // a NUL-terminated copy.
    Bytes clip = {0x00, 0x00, 0x00, 0x00, 0x04, 'c', 0xC3, 0xA9, 'd'};
    vl_device_msg msg;
    ASSERT_EQ(vl_device_msg_deserialize(clip.data(), clip.size(), &msg), 9);
    EXPECT_EQ(msg.type, VL_DEVICE_MSG_CLIPBOARD);
    EXPECT_STREQ(msg.clipboard.text, "c\xC3\xA9" "d");
    vl_device_msg_destroy(&msg);

    Bytes ack = {0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ASSERT_EQ(vl_device_msg_deserialize(ack.data(), ack.size(), &msg), 9);
    EXPECT_EQ(msg.type, VL_DEVICE_MSG_ACK_CLIPBOARD);
    // The ack sequence and, below, the UHID id are read big-endian.
    EXPECT_EQ(msg.ack_clipboard.sequence, 0x0102030405060708u);
    vl_device_msg_destroy(&msg);

    Bytes uhid = {0x02, 0x12, 0x34, 0x00, 0x02, 0xAA, 0xBB};
    ASSERT_EQ(vl_device_msg_deserialize(uhid.data(), uhid.size(), &msg), 7);
    EXPECT_EQ(msg.type, VL_DEVICE_MSG_UHID_OUTPUT);
    EXPECT_EQ(msg.uhid_output.id, 0x1234);
    ASSERT_EQ(msg.uhid_output.size, 2);
    EXPECT_EQ(msg.uhid_output.data[0], 0xAA);
    EXPECT_EQ(msg.uhid_output.data[1], 0xBB);
    vl_device_msg_destroy(&msg);
}

// A length near 2^32 must not wrap around in "5 + length" and pass the
// completeness check: the message is simply incomplete, and nothing past the
// buffer is read (an exact-size heap buffer lets AddressSanitizer see it).
TEST(DeviceMessage, HugeClipboardLengthWaitsWithoutTouchingMemory) {
    // In 32-bit arithmetic 0xFFFFFFFB + 5 wraps to 0, 0xFFFFFFFC + 5 to 1 and 0xFFFFFFFF + 5 to 4,
    // each of which would seem to fit the 12 bytes; 0x80000000 and 2^18 do not wrap but still
    // exceed them.
    const uint32_t lengths[] = {0xFFFFFFFFu, 0xFFFFFFFCu, 0xFFFFFFFBu, 0x80000000u, 1u << 18};
    for (uint32_t length : lengths) {
        uint8_t* buf = new uint8_t[12];
        buf[0] = 0x00;
        buf[1] = (uint8_t) (length >> 24);
        buf[2] = (uint8_t) (length >> 16);
        buf[3] = (uint8_t) (length >> 8);
        buf[4] = (uint8_t) length;
        memset(&buf[5], 'x', 7);
        vl_device_msg msg;
        EXPECT_EQ(vl_device_msg_deserialize(buf, 12, &msg), 0) << length;
        delete[] buf;
    }
}

} // namespace
