/*
 * Implements blocking exact-length reads and writes on borrowed descriptors and builds the
 * smart-socket framing on top of them. readx and writex loop until the whole buffer has moved.
 * Both report a clean end (end of stream, or EPIPE) as false with errno 0. writev_fully does the
 * same for a gathered write and advances the caller's iovec array as bytes go out. The
 * length-prefixed and status helpers format or parse the four-hex-digit framing and pass it
 * through writex or readx. await_orderly_close reads once to confirm the peer has closed. Bytes
 * written by writex are traced through redact_pairing_code, so pairing codes stay out of logs.
 */
#include "adb/adb_io.h"

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_trace.h"
#include "adb/adb_utils.h"
#include "adb/packet.h"

using android::base::borrowed_fd;
using android::base::StringPrintf;

namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character; for
// example 'B' gives 11.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The prefix is taken only when it is exactly four hexadecimal digits: a
// sign, blanks or other text would otherwise turn outside input into an
// arbitrary (possibly huge) length.
bool parse_length_prefix(const char prefix[4], size_t* length) {
    size_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit_value(prefix[i]);
        if (digit < 0) return false;
        // Four digits cap the result at 0xffff. For "01a0" the running value goes 0, 1, 26, 416.
        value = value * 16 + static_cast<size_t>(digit);
    }
    *length = value;
    return true;
}

}  // namespace

bool readx(borrowed_fd fd, void* buf, size_t len) {
    D_TRACE(RWX) << StringPrintf("readx: fd=%d wanted=%zu", fd.get(), len);
    // A zero-length read succeeds without calling read at all.
    if (len == 0) return true;
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < len) {
        // Short reads are normal on sockets and pipes, so each pass asks only for the bytes still
        // missing. TEMP_FAILURE_RETRY repeats a call that a signal interrupted.
        ssize_t r = TEMP_FAILURE_RETRY(read(fd.get(), p + got, len - got));
        if (r == -1) {
            // errno is saved because building the trace line may change it, and callers read errno
            // after a false result.
            int saved = errno;
            D_TRACE(RWX) << StringPrintf("readx: fd=%d error %d: %s", fd.get(), saved,
                                         strerror(saved));
            errno = saved;
            return false;
        }
        if (r == 0) {
            D_TRACE(RWX) << StringPrintf("readx: fd=%d disconnected", fd.get());
            // errno 0 tells callers that the peer closed the stream, not that a system error
            // occurred.
            errno = 0;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    // The dump is logged only once the whole buffer has arrived, and it covers exactly len bytes.
    D_TRACE(RWX) << "readx: fd=" << fd.get() << " wanted=" << len << " got=" << got << " "
                 << hex_dump_text(buf, len);
    return true;
}

namespace {

// The bytes of a trace line, with any pairing code left out.
std::string traced_bytes(const void* buf, size_t len) {
    std::string_view view(static_cast<const char*>(buf), len);
    // Only texts that contain "pair:" pay for the redacting copy; all others are dumped as they
    // are.
    if (view.find("pair:") == std::string_view::npos) return hex_dump_text(buf, len);
    std::string redacted = redact_pairing_code(view);
    return hex_dump_text(redacted.data(), redacted.size());
}

}  // namespace

bool writex(borrowed_fd fd, const void* buf, size_t len) {
    D_TRACE(RWX) << "writex: fd=" << fd.get() << " len=" << len << " "
                 << traced_bytes(buf, len);
    const char* p = static_cast<const char*>(buf);
    size_t sent = 0;
    while (sent < len) {
        // A partial write advances the position by what was accepted. The loop ends only when
        // every byte is sent or an error other than EAGAIN occurs.
        ssize_t r = TEMP_FAILURE_RETRY(write(fd.get(), p + sent, len - sent));
        if (r == -1) {
            int saved = errno;
            D_TRACE(RWX) << StringPrintf("writex: fd=%d error %d: %s", fd.get(), saved,
                                         strerror(saved));
            if (saved == EAGAIN) {
                // A non-blocking descriptor (the event loop keeps its descriptors
                // so) is waited for by spinning until the peer has read enough.
                sched_yield();
                continue;
            }
            // EPIPE is reported the same way as readx's end of stream, with errno 0, so callers
            // treat both as the peer having gone.
            if (saved == EPIPE) {
                D_TRACE(RWX) << StringPrintf("writex: fd=%d disconnected", fd.get());
                errno = 0;
                return false;
            }
            errno = saved;
            return false;
        }
        sent += static_cast<size_t>(r);
    }
    return true;
}

bool writev_fully(borrowed_fd fd, iovec* iov, size_t count) {
    while (count > 0) {
        // writev accepts at most IOV_MAX pieces per call, so a longer array goes out in batches of
        // that size.
        int pieces = static_cast<int>(std::min<size_t>(count, IOV_MAX));
        ssize_t r = TEMP_FAILURE_RETRY(writev(fd.get(), iov, pieces));
        if (r == -1) {
            int saved = errno;
            D_TRACE(RWX) << StringPrintf("writev_fully: fd=%d error %d: %s", fd.get(), saved,
                                         strerror(saved));
            if (saved == EAGAIN) {
                sched_yield();
                continue;
            }
            errno = saved == EPIPE ? 0 : saved;
            return false;
        }
        size_t written = static_cast<size_t>(r);
        // Pieces that were written completely are skipped. For example, with pieces of 4 and 10
        // bytes and 7 bytes written, the first is dropped and 3 bytes of the second count as sent.
        while (count > 0 && written >= iov->iov_len) {
            written -= iov->iov_len;
            ++iov;
            --count;
        }
        // The first unfinished piece is trimmed in place (in the example, advanced by 3 with 7
        // left), so the caller's array is changed by this call.
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + written;
            iov->iov_len -= written;
        }
    }
    return true;
}

bool writex(borrowed_fd fd, const std::string& s) {
    return writex(fd, s.data(), s.size());
}

bool send_length_prefixed_string(borrowed_fd fd, std::string_view text) {
    // The check comes before anything is written, so a refused text leaves the stream with nothing
    // partial on it.
    if (text.size() > kMaxLengthPrefixedText) {
        errno = EMSGSIZE;
        return false;
    }
    // Prefix and text are joined into one buffer so that a single writex sends both; for example,
    // a 26-byte text gets the prefix "001a".
    std::string message = StringPrintf("%04x", static_cast<unsigned>(text.size()));
    message.append(text.data(), text.size());
    return writex(fd, message);
}

bool read_length_prefixed_string(borrowed_fd fd, std::string* s, std::string* error) {
    char prefix[4];
    if (!readx(fd, prefix, sizeof(prefix))) {
        *error = errno_text("protocol fault (couldn't read status length)");
        return false;
    }
    size_t length = 0;
    // A malformed prefix sets EPROTO, so errno_text reports a protocol error instead of whatever
    // errno held before.
    if (!parse_length_prefix(prefix, &length)) {
        errno = EPROTO;
        *error = errno_text("protocol fault (couldn't read status length)");
        return false;
    }
    // The string is sized first so readx can fill its storage directly; on a failed read *s keeps
    // this length.
    s->resize(length);
    if (!readx(fd, s->data(), length)) {
        *error = errno_text("protocol fault (couldn't read status message)");
        return false;
    }
    return true;
}

bool send_okay_status(borrowed_fd fd) {
    return writex(fd, "OKAY", 4);
}

bool send_fail_status(borrowed_fd fd, std::string_view reason) {
    // The && skips the length-prefixed reason when writing FAIL already failed.
    return writex(fd, "FAIL", 4) && send_length_prefixed_string(fd, reason);
}

bool await_orderly_close(borrowed_fd fd) {
    char buf[16];
    // One read is enough: a closed peer gives 0 at once, and anything else is either an error or
    // data that should not be there.
    ssize_t r = TEMP_FAILURE_RETRY(read(fd.get(), buf, sizeof(buf)));
    if (r == 0) return true;
    if (r == -1) {
        int saved = errno;
        // EAGAIN here means the peer is still open and the descriptor does not block, which this
        // wait cannot handle, so the check aborts.
        CHECK_NE(saved, EAGAIN) << "await_orderly_close needs a blocking descriptor";
        errno = saved;
        return false;
    }
    D_TRACE(RWX) << "ReadOrderlyShutdown(" << fd.get() << ") unexpectedly read "
                 << hex_dump_text(buf, static_cast<size_t>(r));
    // Unexpected data ends the connection in both directions, so neither side goes on using a
    // stream that is out of step.
    shutdown(fd.get(), SHUT_RDWR);
    errno = EINVAL;
    return false;
}
