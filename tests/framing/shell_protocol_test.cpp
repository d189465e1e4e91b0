/*
 * Checks ShellProtocol's packet framing over a connected Unix socket pair. Each packet is a
 * one-byte stream id followed by a 32-bit little-endian length and then the data. ReadPacket
 * splits a packet longer than the object's buffer into successive reads under the same id, and
 * treats the end of the stream as a failure with errno 0. WritePacket sends whatever the caller
 * already copied into data(), and refuses lengths above the capacity. Peers run on their own
 * threads wherever a large write could block until the other side reads.
 */
#include "adb/shell_protocol.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "adb/adb_io.h"
#include "socket_pair.h"

namespace {

// Must equal data_capacity(), which StartsWithoutAStream checks; the other tests take their
// boundaries from it, such as kCapacity + 1 to force a split.
constexpr size_t kCapacity = 1048571;

// Builds the wire header byte by byte, least significant length byte first, so a length of 0x10203
// becomes 03 02 01 00 after the id.
std::string header(uint8_t id, uint32_t length) {
    std::string h(5, '\0');
    h[0] = static_cast<char>(id);
    for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return h;
}

std::string patterned_text(size_t size) {
    std::string text(size, '\0');
    // The i / 509 term breaks the 256-byte period of i * 13, so a slice read from the wrong offset
    // does not compare equal by accident.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    return text;
}

}  // namespace

TEST(ShellProtocol, StartsWithoutAStream) {
    auto [ours, theirs] = make_socket_pair();
    auto protocol = std::make_unique<ShellProtocol>(ours.get());
    EXPECT_EQ(ShellProtocol::kNoStream, protocol->id());
    EXPECT_EQ(kCapacity, protocol->data_capacity());
    EXPECT_EQ(0u, protocol->data_length());
}

TEST(ShellProtocol, LongPacketArrivesInTwoPieces) {
    auto [ours, theirs] = make_socket_pair();
    const std::string data = patterned_text(kCapacity + 1);
    // These writes can block until ReadPacket drains the socket, so the peer writes from its own
    // thread.
    std::thread peer([fd = std::move(theirs), &data]() mutable {
        EXPECT_TRUE(writex(fd.get(), header(ShellProtocol::kStdoutData, kCapacity + 1) + data));
        EXPECT_TRUE(writex(fd.get(), header(ShellProtocol::kStdinClosed, 0)));
        EXPECT_TRUE(writex(fd.get(), header(ShellProtocol::kExitCode, 1) + "\x2a"));
    });
    auto protocol = std::make_unique<ShellProtocol>(ours.get());

    // The first read stops at the buffer's capacity, and the second read delivers the one byte
    // left under the same id.
    ASSERT_TRUE(protocol->ReadPacket());
    EXPECT_EQ(ShellProtocol::kStdoutData, protocol->id());
    ASSERT_EQ(kCapacity, protocol->data_length());
    EXPECT_EQ(0, memcmp(protocol->data(), data.data(), kCapacity));

    ASSERT_TRUE(protocol->ReadPacket());
    EXPECT_EQ(ShellProtocol::kStdoutData, protocol->id());
    ASSERT_EQ(1u, protocol->data_length());
    EXPECT_EQ(data.back(), protocol->data()[0]);

    // A packet without data is one call with length 0.
    ASSERT_TRUE(protocol->ReadPacket());
    EXPECT_EQ(ShellProtocol::kStdinClosed, protocol->id());
    EXPECT_EQ(0u, protocol->data_length());

    ASSERT_TRUE(protocol->ReadPacket());
    EXPECT_EQ(ShellProtocol::kExitCode, protocol->id());
    ASSERT_EQ(1u, protocol->data_length());
    EXPECT_EQ(42, protocol->data()[0]);
    peer.join();

    // The peer is gone: the end of the stream is a failure with errno 0.
    errno = EINVAL;
    EXPECT_FALSE(protocol->ReadPacket());
    EXPECT_EQ(0, errno);
}

TEST(ShellProtocol, HeaderCutShortFails) {
    auto [ours, theirs] = make_socket_pair();
    // Only 3 of the 5 header bytes arrive, one per write, before the peer closes, so the read must
    // fail partway through the header.
    std::thread peer = dribble_then_close(std::move(theirs), std::string("\x01\x05\x00", 3));
    auto protocol = std::make_unique<ShellProtocol>(ours.get());
    EXPECT_FALSE(protocol->ReadPacket());
    EXPECT_EQ(0, errno);
    peer.join();
}

TEST(ShellProtocol, WritesStdinClosedAsFiveBytes) {
    auto [ours, theirs] = make_socket_pair();
    auto protocol = std::make_unique<ShellProtocol>(ours.get());
    ASSERT_TRUE(protocol->WritePacket(ShellProtocol::kStdinClosed, 0));
    // Closing our end lets read_to_end see the end of the stream and return.
    ours.reset();
    EXPECT_EQ(std::string("\x04\x00\x00\x00\x00", 5), read_to_end(theirs.get()));
}

TEST(ShellProtocol, WritesDataBehindLittleEndianLength) {
    auto [ours, theirs] = make_socket_pair();
    auto protocol = std::make_unique<ShellProtocol>(ours.get());
    const std::string data = patterned_text(0x10203);
    memcpy(protocol->data(), data.data(), data.size());
    std::string received;
    // 0x10203 bytes may not fit in the socket buffer, so a reader has to drain it while
    // WritePacket runs.
    std::thread reader([&, fd = theirs.get()] { received = read_to_end(fd); });
    ASSERT_TRUE(protocol->WritePacket(ShellProtocol::kStdinData, data.size()));
    ours.reset();
    reader.join();
    EXPECT_TRUE(received == std::string("\x00\x03\x02\x01\x00", 5) + data);
}

TEST(ShellProtocol, WritePacketRefusesMoreThanTheCapacity) {
    auto [ours, theirs] = make_socket_pair();
    auto protocol = std::make_unique<ShellProtocol>(ours.get());
    errno = 0;
    EXPECT_FALSE(protocol->WritePacket(ShellProtocol::kStdinData, kCapacity + 1));
    EXPECT_EQ(EMSGSIZE, errno);
    // A refused write must not put any bytes on the socket.
    EXPECT_TRUE(nothing_pending(theirs.get()));
}

// One object only writes and the other only reads, each from its own thread on the same
// descriptor, so the two objects must keep separate buffers and state.
TEST(ShellProtocol, ReaderAndWriterObjectsShareOneDescriptor) {
    auto [ours, theirs] = make_socket_pair();
    // The far end echoes every packet back.
    std::thread echo([fd = theirs.get()] {
        auto far = std::make_unique<ShellProtocol>(fd);
        while (far->ReadPacket()) {
            // Each packet goes back out of far's own buffer with the same id and length; the cast
            // turns id() into the type WritePacket takes.
            if (!far->WritePacket(static_cast<ShellProtocol::StreamId>(far->id()),
                                  far->data_length())) {
                break;
            }
        }
    });
    constexpr int kPackets = 200;
    auto writer_side = std::make_unique<ShellProtocol>(ours.get());
    auto reader_side = std::make_unique<ShellProtocol>(ours.get());
    std::thread writer([&] {
        for (int i = 0; i < kPackets; ++i) {
            std::string text = "packet " + std::to_string(i);
            memcpy(writer_side->data(), text.data(), text.size());
            if (!writer_side->WritePacket(ShellProtocol::kStdinData, text.size())) return;
        }
    });
    for (int i = 0; i < kPackets; ++i) {
        if (!reader_side->ReadPacket()) {
            ADD_FAILURE() << "packet " << i << " did not arrive";
            break;
        }
        EXPECT_EQ(ShellProtocol::kStdinData, reader_side->id());
        EXPECT_EQ("packet " + std::to_string(i),
                  std::string(reader_side->data(), reader_side->data_length()));
    }
    // Shutting down ends the echo thread's ReadPacket loop and unblocks the writer, so both joins
    // return.
    shutdown(ours.get(), SHUT_RDWR);
    writer.join();
    echo.join();
}
