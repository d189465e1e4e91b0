/*
 * Checks the framing helpers against real socket pairs and pipes. readx and writex move exact byte
 * counts, report a closed peer as false with errno 0, and keep errno for other failures. The
 * length-prefixed send writes four lowercase hex digits and then the text, or nothing with
 * EMSGSIZE from 0x10000 bytes up. The reader takes exactly four hex digits of either case and
 * reports faults as text ending in the errno message. Status words, the orderly close and the RWX
 * trace wording follow, with a helper thread playing the peer wherever a call would otherwise
 * block.
 */
#include "adb/adb_io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/logging.h>
#include <gtest/gtest.h>

#include "support/thread_ending.h"

#include "adb/adb_trace.h"
#include "adb/packet.h"

#include "socket_pair.h"

namespace {

// The expected tail of an error text; errno 0 gives strerror(0)'s own wording.
std::string errno_suffix(int error) {
    return std::string(": ") + strerror(error);
}

// The length fault covers four digits that cannot be read or parsed, and the message fault covers
// a body shorter than its prefix.
const std::string kLengthFault = "protocol fault (couldn't read status length)";
const std::string kMessageFault = "protocol fault (couldn't read status message)";

// Text with every byte value, so that a shifted or truncated copy shows.
std::string patterned_text(size_t size) {
    std::string text(size, '\0');
    // Since 7 is odd, i * 7 runs through all 256 byte values. The i / 251 term shifts the pattern,
    // so text[i + 256] never equals text[i]. For example, i = 251 gives (1757 + 1) & 0xff = 222
    // and not 221.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return text;
}

}  // namespace

TEST(Readx, CollectsBytesDeliveredOneAtATime) {
    auto [ours, theirs] = make_socket_pair();
    // dribble_then_close supplies "0123456789" from a peer thread, and readx must still return all
    // ten bytes in a single call.
    std::thread peer = dribble_then_close(std::move(theirs), "0123456789");
    char buf[10];
    ASSERT_TRUE(readx(ours.get(), buf, sizeof(buf)));
    EXPECT_EQ("0123456789", std::string(buf, sizeof(buf)));
    peer.join();
}

TEST(Readx, PeerClosingEarlyGivesFalseWithErrnoZero) {
    auto [ours, theirs] = make_socket_pair();
    std::thread peer = dribble_then_close(std::move(theirs), "abcd");
    char buf[10];
    // errno is preset to EINVAL, so reading 0 afterwards proves readx set it. The four bytes that
    // did arrive stay in buf.
    errno = EINVAL;
    EXPECT_FALSE(readx(ours.get(), buf, sizeof(buf)));
    EXPECT_EQ(0, errno);
    EXPECT_EQ("abcd", std::string(buf, 4));
    peer.join();
}

TEST(Readx, ZeroBytesSucceedsWithoutReading) {
    auto [ours, theirs] = make_socket_pair();
    ASSERT_TRUE(writex(theirs.get(), "x", 1));
    // A zero-byte read with a null buffer succeeds and leaves the pending byte for the next read.
    EXPECT_TRUE(readx(ours.get(), nullptr, 0));
    char c;
    ASSERT_TRUE(readx(ours.get(), &c, 1));
    EXPECT_EQ('x', c);
}

TEST(Readx, ReadErrorKeepsErrno) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    unique_fd read_end(fds[0]), write_end(fds[1]);
    char c;
    // Reading from the write end of a pipe fails with EBADF.
    EXPECT_FALSE(readx(write_end.get(), &c, 1));
    EXPECT_EQ(EBADF, errno);
}

TEST(Writex, ClosedPeerGivesFalseWithErrnoZero) {
    auto [ours, theirs] = make_socket_pair();
    theirs.reset();
    // errno is preset so that 0 afterwards marks the disconnect as distinct from a real error.
    errno = EINVAL;
    EXPECT_FALSE(writex(ours.get(), std::string("hello")));
    EXPECT_EQ(0, errno);
}

TEST(Writex, NonBlockingSocketWaitsForASlowReader) {
    auto [ours, theirs] = make_socket_pair();
    ASSERT_EQ(0, fcntl(ours.get(), F_SETFL, fcntl(ours.get(), F_GETFL) | O_NONBLOCK));
    // 8 MiB is meant to fill the non-blocking socket's buffer many times, so writex has to wait
    // for the reader instead of failing.
    const std::string data = patterned_text(8 * 1024 * 1024);
    std::string received;
    std::thread reader([&, fd = theirs.get()] {
        // Small reads keep the writer's buffer full most of the time.
        char buf[4096];
        while (received.size() < data.size()) {
            ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)));
            // Stops at end of stream or on an error. TEMP_FAILURE_RETRY repeats reads interrupted
            // by a signal.
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_TRUE(writex(ours.get(), data));
    reader.join();
    // Comparing with == keeps a mismatch from printing megabytes; only the size is shown.
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(Writex, OtherErrorsKeepErrno) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    unique_fd read_end(fds[0]), write_end(fds[1]);
    // Writing to the read end of a pipe fails with EBADF, which must come through unchanged.
    EXPECT_FALSE(writex(read_end.get(), "x", 1));
    EXPECT_EQ(EBADF, errno);
}

struct SendCase {
    size_t length;
    bool ok;
    std::string prefix;
};

class SendLengthPrefixed : public testing::TestWithParam<SendCase> {};

TEST_P(SendLengthPrefixed, WritesFourDigitPrefixOrNothing) {
    const SendCase& c = GetParam();
    auto [ours, theirs] = make_socket_pair();
    const std::string text = patterned_text(c.length);
    std::string received;
    // The reader collects everything until `ours` is closed, so a refused send shows up as an
    // empty string.
    std::thread reader([&, fd = theirs.get()] { received = read_to_end(fd); });

    // errno is cleared and saved straight after the call, before the close and join can change it.
    errno = 0;
    bool ok = send_length_prefixed_string(ours.get(), text);
    int saved = errno;
    ours.reset();
    reader.join();

    EXPECT_EQ(c.ok, ok);
    if (c.ok) {
        EXPECT_TRUE(received == c.prefix + text) << "got " << received.size() << " bytes";
    } else {
        EXPECT_EQ(EMSGSIZE, saved);
        EXPECT_EQ(0u, received.size());
    }
}

// Lengths up to 0xffff fit four hex digits and are sent in lowercase, for example 12 as "000c".
// Every length from 0x10000 up is refused.
INSTANTIATE_TEST_SUITE_P(
        Lengths, SendLengthPrefixed,
        testing::Values(SendCase{0, true, "0000"}, SendCase{12, true, "000c"},
                        SendCase{0xabc, true, "0abc"}, SendCase{0xffff, true, "ffff"},
                        SendCase{0x10000, false, ""}, SendCase{1048572, false, ""},
                        SendCase{1048573, false, ""}),
        [](const testing::TestParamInfo<SendCase>& info) {
            // Names each case after its length, for example Length12.
            return "Length" + std::to_string(info.param.length);
        });

TEST(SendLengthPrefixedText, HostVersionRequest) {
    auto [ours, theirs] = make_socket_pair();
    // "host:version" is 12 bytes, so the prefix is "000c" and exactly 16 bytes arrive, with
    // nothing left over.
    ASSERT_TRUE(send_length_prefixed_string(ours.get(), "host:version"));
    char buf[16];
    ASSERT_TRUE(readx(theirs.get(), buf, sizeof(buf)));
    EXPECT_EQ("000chost:version", std::string(buf, sizeof(buf)));
    EXPECT_TRUE(nothing_pending(theirs.get()));
}

TEST(SendLengthPrefixedText, RefusedTextWritesNothing) {
    auto [ours, theirs] = make_socket_pair();
    errno = 0;
    // The refusal happens before any byte is written.
    EXPECT_FALSE(send_length_prefixed_string(ours.get(), std::string(0x10000, 'a')));
    EXPECT_EQ(EMSGSIZE, errno);
    EXPECT_TRUE(nothing_pending(theirs.get()));
}

struct ReadCase {
    const char* name;
    std::string stream;  // what the peer sends before it closes
    bool ok;
    std::string text;   // the text read, when ok
    std::string error;  // the error text, when not ok
};

class ReadLengthPrefixed : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadLengthPrefixed, ReadsExactlyFourHexDigits) {
    const ReadCase& c = GetParam();
    auto [ours, theirs] = make_socket_pair();
    std::thread peer = dribble_then_close(std::move(theirs), c.stream);
    // Preset so a case that wrongly writes the text would show; failed cases check only the error
    // text.
    std::string text = "untouched";
    std::string error;
    bool ok = read_length_prefixed_string(ours.get(), &text, &error);
    peer.join();
    EXPECT_EQ(c.ok, ok);
    if (c.ok) {
        EXPECT_EQ(c.text, text);
    } else {
        EXPECT_EQ(c.error, error);
    }
}

// Good leaves EXTRA unread, and "000A" is read as 10. Running out of bytes gives errno 0, while
// each of the four prefix characters must be a hex digit, so "-001", " 004" and "0x10" fail with
// EPROTO.
INSTANTIATE_TEST_SUITE_P(
        Streams, ReadLengthPrefixed,
        testing::Values(
                ReadCase{"Good", "0004abcdEXTRA", true, "abcd", ""},
                ReadCase{"UpperCaseDigits", "000A0123456789", true, "0123456789", ""},
                ReadCase{"Empty", "0000", true, "", ""},
                ReadCase{"NothingAtAll", "", false, "", kLengthFault + errno_suffix(0)},
                ReadCase{"ShortPrefix", "001", false, "", kLengthFault + errno_suffix(0)},
                ReadCase{"NonHex", "zzzz", false, "", kLengthFault + errno_suffix(EPROTO)},
                ReadCase{"Negative", "-001x", false, "", kLengthFault + errno_suffix(EPROTO)},
                ReadCase{"LeadingBlank", " 004abcd", false, "",
                         kLengthFault + errno_suffix(EPROTO)},
                ReadCase{"HexMarker", "0x10", false, "", kLengthFault + errno_suffix(EPROTO)},
                ReadCase{"ShortText", "0004ab", false, "", kMessageFault + errno_suffix(0)}),
        [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ReadLengthPrefixedText, LargestTextRoundTrips) {
    auto [ours, theirs] = make_socket_pair();
    const std::string text = patterned_text(0xffff);
    // The writer runs on its own thread, so a send that blocks on a full buffer does not stall the
    // reader.
    std::thread writer([&, fd = theirs.get()] { EXPECT_TRUE(send_length_prefixed_string(fd, text)); });
    std::string received, error;
    EXPECT_TRUE(read_length_prefixed_string(ours.get(), &received, &error)) << error;
    writer.join();
    EXPECT_TRUE(received == text);
}

TEST(Status, OkayAndFailWords) {
    auto [ours, theirs] = make_socket_pair();
    ASSERT_TRUE(send_okay_status(ours.get()));
    ASSERT_TRUE(send_fail_status(ours.get(), "no device"));
    ours.reset();
    // OKAY is four bytes. FAIL is followed by the length-prefixed reason, and "no device" is 9
    // bytes, hence "0009".
    EXPECT_EQ("OKAYFAIL0009no device", read_to_end(theirs.get()));
}

TEST(Status, FailWithTooLongReasonFails) {
    auto [ours, theirs] = make_socket_pair();
    // The reason is held to the same 0x10000 limit as the length-prefixed send.
    EXPECT_FALSE(send_fail_status(ours.get(), std::string(0x10000, 'r')));
    EXPECT_EQ(EMSGSIZE, errno);
}

TEST(Status, ClosedPeerFails) {
    auto [ours, theirs] = make_socket_pair();
    theirs.reset();
    EXPECT_FALSE(send_okay_status(ours.get()));
    EXPECT_EQ(0, errno);
    EXPECT_FALSE(send_fail_status(ours.get(), "x"));
    EXPECT_EQ(0, errno);
}

TEST(AwaitOrderlyClose, PeerClosingWithoutDataGivesTrue) {
    auto [ours, theirs] = make_socket_pair();
    std::thread peer = dribble_then_close(std::move(theirs), "");
    EXPECT_TRUE(await_orderly_close(ours.get()));
    peer.join();
}

TEST(AwaitOrderlyClose, UnexpectedDataShutsTheSocketDown) {
    auto [ours, theirs] = make_socket_pair();
    ASSERT_TRUE(writex(theirs.get(), "!", 1));
    errno = 0;
    // A stray byte before the close gives false with EINVAL.
    EXPECT_FALSE(await_orderly_close(ours.get()));
    EXPECT_EQ(EINVAL, errno);
    // Shut down both ways: the peer reads the end of the stream.
    char c;
    EXPECT_EQ(0, read(theirs.get(), &c, 1));
}

TEST(AwaitOrderlyClose, NonBlockingDescriptorIsAFailedCheck) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    auto [ours, theirs] = make_socket_pair();
    // await_orderly_close requires a blocking descriptor, so the non-blocking one is a failed
    // check that ends only the worker thread.
    ASSERT_EQ(0, fcntl(ours.get(), F_SETFL, fcntl(ours.get(), F_GETFL) | O_NONBLOCK));
    bool returned = false;
    // The failed check ends only the thread that made it.
    std::thread worker([&, fd = ours.get()] {
        await_orderly_close(fd);
        returned = true;
    });
    worker.join();
    EXPECT_FALSE(returned);
}

namespace {

// The logger lambda captures nothing, so the captured text lives at namespace scope behind a
// mutex.
std::mutex trace_mutex;
std::string trace_lines;

// Turns the rwx trace tag on and keeps what it logs.
class RwxTrace : public testing::Test {
  protected:
    void SetUp() override {
        trace_mask_add_tag(RWX);
        // VERBOSE is let through so the trace lines reach the logger, which appends each message
        // with a newline.
        android::base::SetMinimumLogSeverity(android::base::VERBOSE);
        android::base::SetLogger([](android::base::LogId, android::base::LogSeverity,
                                    const char*, const char*, unsigned int, const char* message) {
            std::lock_guard<std::mutex> lock(trace_mutex);
            trace_lines += message;
            trace_lines += '\n';
        });
    }
    void TearDown() override {
        android::base::SetLogger(android::base::StderrLogger);
        // Clears the whole mask, not just RWX.
        adb_trace_mask = 0;
    }
    std::string lines() {
        std::lock_guard<std::mutex> lock(trace_mutex);
        return trace_lines;
    }
};

}  // namespace

TEST_F(RwxTrace, ReadWriteAndCloseAreTraced) {
    auto [ours, theirs] = make_socket_pair();
    // The numbers are taken now, because `theirs` is reset further down.
    int ours_fd = ours.get();
    int theirs_fd = theirs.get();
    ASSERT_TRUE(writex(theirs_fd, "ab", 2));
    char buf[2];
    ASSERT_TRUE(readx(ours_fd, buf, 2));
    // The stray "!" makes the orderly close fail and log what it read. After the peer is closed,
    // the read reports a disconnect and the write fails.
    ASSERT_TRUE(writex(theirs_fd, "!", 1));
    EXPECT_FALSE(await_orderly_close(ours_fd));
    theirs.reset();
    EXPECT_FALSE(readx(ours_fd, buf, 2));
    EXPECT_FALSE(writex(ours_fd, "x", 1));

    std::string log = lines();
    auto has = [&](const std::string& text) { return log.find(text) != std::string::npos; };
    // The trailing space and newline pin where each expected trace line ends or goes on.
    EXPECT_TRUE(has("writex: fd=" + std::to_string(theirs_fd) + " len=2 ")) << log;
    EXPECT_TRUE(has("readx: fd=" + std::to_string(ours_fd) + " wanted=2\n")) << log;
    EXPECT_TRUE(has("readx: fd=" + std::to_string(ours_fd) + " wanted=2 got=2 " +
                    hex_dump_text("ab", 2)))
            << log;
    EXPECT_TRUE(has("ReadOrderlyShutdown(" + std::to_string(ours_fd) + ") unexpectedly read " +
                    hex_dump_text("!", 1)))
            << log;
    EXPECT_TRUE(has("readx: fd=" + std::to_string(ours_fd) + " disconnected")) << log;
    EXPECT_TRUE(has("writex: fd=" + std::to_string(ours_fd) + " error " +
                    std::to_string(EPIPE) + ": " + strerror(EPIPE)))
            << log;
    EXPECT_TRUE(has("writex: fd=" + std::to_string(ours_fd) + " disconnected")) << log;
}
