#pragma once

// Blocking I/O on a descriptor and the smart-socket framing built on it:
// exact reads and writes, texts behind a four-hex-digit length, the "OKAY"
// and "FAIL" status words, and waiting for the peer's orderly close.
//
// Descriptors are borrowed: nothing here closes them. Results are true on
// success; on failure errno tells why, and is 0 when the peer closed the stream.

#include <stddef.h>

#include <string>
#include <string_view>

#include <sys/uio.h>

#include <android-base/unique_fd.h>

// The longest text a four-hex-digit length prefix can announce.
constexpr size_t kMaxLengthPrefixedText = 0xffff;

// Reads exactly len bytes. An end of stream first gives false with errno 0.
bool readx(android::base::borrowed_fd fd, void* buf, size_t len);

// Writes exactly len bytes. A closed peer (EPIPE, with SIGPIPE ignored) gives
// false with errno 0. On a non-blocking descriptor a full buffer is waited
// for by yielding the processor and writing again.
bool writex(android::base::borrowed_fd fd, const void* buf, size_t len);
bool writex(android::base::borrowed_fd fd, const std::string& s);
// The same for a gathered write of count pieces, consumed on the way.
bool writev_fully(android::base::borrowed_fd fd, iovec* iov, size_t count);

// Writes "%04x" of the text's length followed by the text, as one run.
// A text longer than kMaxLengthPrefixedText is refused with EMSGSIZE and
// nothing is written: its length would not fit the four digits.
bool send_length_prefixed_string(android::base::borrowed_fd fd, std::string_view text);

// Reads a four-hex-digit length and that many bytes into *s. On failure
// *error holds "protocol fault (...)" and the reason.
bool read_length_prefixed_string(android::base::borrowed_fd fd, std::string* s,
                                 std::string* error);

// Writes "OKAY".
bool send_okay_status(android::base::borrowed_fd fd);

// Writes "FAIL" and the length-prefixed reason.
bool send_fail_status(android::base::borrowed_fd fd, std::string_view reason);

// Waits on a blocking descriptor until the peer closes its end. Data arriving
// instead shuts the socket down both ways and gives false with errno EINVAL.
// A non-blocking descriptor with nothing to read is a failed check.
bool await_orderly_close(android::base::borrowed_fd fd);
