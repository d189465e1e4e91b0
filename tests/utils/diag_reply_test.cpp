// The socket diagnostics' reply as read by the lookup, from bytes: each
// reply is placed right before a page that cannot be read, so that a reader
// that goes past the bytes received fails here rather than reading on.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/sysdeps/tcp_socket_diag.h"

namespace {

std::vector<uint8_t> hex_bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Bytes that end where a page that cannot be read begins.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (map == MAP_FAILED) return;
        map_ = static_cast<uint8_t*>(map);
        mprotect(map_ + page_, page_, PROT_NONE);
        data_ = map_ + page_ - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() {
        if (map_) munmap(map_, 2 * page_);
    }
    const uint8_t* data() const { return data_; }

  private:
    size_t page_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* data_ = nullptr;
};

struct ReplyCase {
    const char* name;
    std::string hex;
    TcpLookup expected;
};

// The lookup asks under sequence number 1.
TEST(DiagReply, ReadsOnlyTheBytesReceived) {
    const std::string sockid =
            "13ad9c40" "7f000001000000000000000000000000" "7f000001000000000000000000000000"
            "00000000" "ffffffffffffffff";
    const std::string message = "02010000" + sockid + "00000000" "00000000" "00000000"
                                "e8030000" "40e20100";
    const ReplyCase cases[] = {
            // A message whose length is not a multiple of 4 and that is not
            // the one asked for: there is no next message to step to.
            {"17-byte error of another sequence", "11000000020000000700000000000000" "00",
             TcpLookup::kUnknown},
            {"not listed",
             "24000000020000000100000000000000" "feffffff" "10000000140001000100000000000000",
             TcpLookup::kNotListed},
            {"the socket", "58000000140002000100000000000000" + message, TcpLookup::kFound},
            {"the socket, cut short", "58000000140002000100000000000000" + message.substr(0, 100),
             TcpLookup::kUnknown},
            {"another sequence, then the socket",
             "58000000140002000900000000000000" + message + "58000000140002000100000000000000" +
                     message,
             TcpLookup::kFound},
            {"a header claiming more than sent", "ffffff7f020000000100000000000000",
             TcpLookup::kUnknown},
            {"less than a header", "1100000002", TcpLookup::kUnknown},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = hex_bytes(c.hex);
        GuardedBytes reply(bytes);
        ASSERT_NE(reply.data(), nullptr);
        TcpEndpoint local;
        TcpEndpoint remote;
        TcpSocketRecord record;
        std::string error;
        EXPECT_EQ(c.expected, read_diag_reply(reply.data(), bytes.size(), 1, &local, &remote,
                                              &record, &error))
                << error;
        if (c.expected == TcpLookup::kFound) {
            EXPECT_EQ(5037, local.port);
            EXPECT_EQ(40000, remote.port);
            EXPECT_TRUE(local.is_ipv4());
            EXPECT_EQ(1000u, record.uid);
            EXPECT_EQ(123456u, record.inode);
        }
        if (c.expected == TcpLookup::kUnknown) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
