// A peer whose socket the kernel does not list while it lists our end: it is
// taken for another machine's only when it has not closed its end and its
// address is not one of this machine's. Each case has one of the two checks
// alone decide. The listings are written by the case (our end only), so that
// the kernel's lookup misses the peer whatever its state; the addresses are
// made in a network namespace of the case's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/peer_admission.h"
#include "adb/sysdeps/socket_peer_uid.h"
#include "adb/sysdeps/tcp_socket_table.h"
#include "support/isolated_child.h"
#include "support/peer_lookup.h"
#include "support/temp_dir.h"

using android::base::unique_fd;

namespace {

constexpr char kServerAddress[] = "10.251.0.2";
constexpr char kPeerAddress[] = "10.251.0.1";

sockaddr_in ipv4(const char* address, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, address, &sin.sin_addr);
    return sin;
}

// An IPv4 end as the kernel's listing prints it: the address as one 32-bit
// word in the machine's byte order, then the port.
std::string listed(const sockaddr_in& sin) {
    uint32_t word;
    memcpy(&word, &sin.sin_addr, sizeof(word));
    return android::base::StringPrintf("%08X:%04X", word, ntohs(sin.sin_port));
}

sockaddr_in end_of(int fd, bool peer) {
    sockaddr_in sin{};
    socklen_t length = sizeof(sin);
    if (peer) {
        getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    } else {
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    }
    return sin;
}

struct UnlistedPeerCase {
    const char* name;
    bool peer_closed;          // our end has the peer's FIN
    bool peer_address_ours;    // the peer's address is still this machine's
    PeerOwner owner;
    PeerVerdict verdict;       // where other machines are served
    const char* reason;
};

void check_each_case() {
    const UnlistedPeerCase cases[] = {
            {"closed, from an address no longer ours", true, false, PeerOwner::kRefuse,
             PeerVerdict::kRefuse, "closed its end"},
            {"connected, from an address of ours", false, true, PeerOwner::kRefuse,
             PeerVerdict::kRefuse, "address is this machine's"},
            {"connected, from an address no longer ours", false, false,
             PeerOwner::kNotOnThisMachine, PeerVerdict::kServe, "not one of this machine's"},
    };
    LookupMode mode(kLookups[1]);
    for (const UnlistedPeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string add = android::base::StringPrintf(
                "ip addr add %s/32 dev lo && ip addr add %s/32 dev lo", kServerAddress,
                kPeerAddress);
        if (system(add.c_str()) != 0) GTEST_SKIP() << "cannot add addresses";

        unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in server = ipv4(kServerAddress, 0);
        ASSERT_EQ(0,
                  bind(listener.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)));
        ASSERT_EQ(0, listen(listener.get(), 4));
        server = end_of(listener.get(), false);
        unique_fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in from = ipv4(kPeerAddress, 0);
        ASSERT_EQ(0, bind(client.get(), reinterpret_cast<sockaddr*>(&from), sizeof(from)));
        ASSERT_EQ(0,
                  connect(client.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)));
        unique_fd served(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(served.get(), 0);

        if (c.peer_closed) {
            client.reset();
            pollfd pfd = {served.get(), POLLIN, 0};
            ASSERT_EQ(1, poll(&pfd, 1, 30000)) << "the peer's FIN did not come";
        }
        if (!c.peer_address_ours) {
            std::string del =
                    android::base::StringPrintf("ip addr del %s/32 dev lo", kPeerAddress);
            ASSERT_EQ(0, system(del.c_str()));
        }

        TempDir folder;
        const char* header = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                             "tm->when retrnsmt   uid  timeout inode\n";
        std::string ours = android::base::StringPrintf(
                "   0: %s %s 01 00000000:00000000 00:00000000 00000000 %5u        0 4242 1 "
                "0000000000000000 20 4 30 10 -1\n",
                listed(end_of(served.get(), false)).c_str(),
                listed(end_of(served.get(), true)).c_str(), static_cast<unsigned>(geteuid()));
        ASSERT_TRUE(android::base::WriteStringToFile(header + ours, folder.path() + "/tcp"));
        ASSERT_TRUE(android::base::WriteStringToFile(header, folder.path() + "/tcp6"));
        set_tcp_listings_folder_for_testing(folder.path());

        uid_t uid = 12345;
        std::string error;
        EXPECT_EQ(c.owner, socket_peer_owner(served.get(), &uid, &error)) << error;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
        std::string reason;
        EXPECT_EQ(c.verdict, admit_peer(served.get(), true, &reason)) << reason;
        set_tcp_listings_folder_for_testing("/proc/net");

        std::string clear = android::base::StringPrintf(
                "ip addr del %s/32 dev lo 2>/dev/null; ip addr del %s/32 dev lo 2>/dev/null",
                kServerAddress, kPeerAddress);
        (void)!system(clear.c_str());
    }
}

TEST(UnlistedPeer, IsAnotherMachinesOnlyWhenConnectedFromAnAddressNotOurs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    EXPECT_ISOLATED_CHILD_PASSES(kOwnNetwork, [] { check_each_case(); });
}

}  // namespace
