// The tunnel's accept: a connection of this process's user is served,
// whichever process makes it; another user's, and one closed or reset before
// the look, are refused and the accept goes on; only when the kernel cannot
// be asked at all does it stop. Each case under both ways of asking the
// kernel.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "support/as_nobody.h"
#include "support/descriptor_table.h"
#include "support/isolated_child.h"
#include "support/peer_lookup.h"
#include "util/tunnel_accept.h"

using android::base::unique_fd;

namespace {

class TunnelAccept : public testing::TestWithParam<Lookup> {
  protected:
    void SetUp() override { ASSERT_TRUE(vl_intr_init(&intr_)); }
    void TearDown() override { vl_intr_destroy(&intr_); }

    // The accept with a refusal log that keeps its lines.
    vl_socket Accept(const unique_fd& listener) {
        RefusalLog refusals("tcp:test", [this](const std::string& line) { lines_.push_back(line); });
        return vl_tunnel_accept_intr(&intr_, listener.get(), &refusals);
    }

    LookupMode mode_{GetParam()};
    vl_intr intr_;
    std::vector<std::string> lines_;
};

// A listening socket on the loopback (IPv4), or a dual-stack one on every
// address; port out. It does not block: an accept with nothing (more) to
// serve fails at once rather than waiting for the test's time-out.
unique_fd listen_on(bool dual_stack, uint16_t* port) {
    unique_fd fd(socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0) return {};
    sockaddr_storage ss{};
    socklen_t length;
    if (dual_stack) {
        int off = 0;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        length = sizeof(*sin6);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*sin);
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0 ||
        listen(fd.get(), 8) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &length) != 0) {
        return {};
    }
    *port = ntohs(dual_stack ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

// An IPv4 connection to 127.0.0.1:port.
unique_fd connect_ipv4(uint16_t port) {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (fd < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) return {};
    return fd;
}

// The port of the socket's own end (local), or of its peer.
uint16_t port_of(int fd, bool peer) {
    sockaddr_storage ss{};
    socklen_t length = sizeof(ss);
    int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &length)
                 : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length);
    if (r != 0) return 0;
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// A connection made by a child process (of this user, or of nobody), held
// until the object goes.
class ChildConnection {
  public:
    ChildConnection(uint16_t port, bool as_nobody) {
        int report[2];
        int hold[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            close(hold[1]);
            if (as_nobody && !become_nobody()) _exit(2);
            unique_fd client = connect_ipv4(port);
            if (client < 0) _exit(3);
            uint16_t local = port_of(client.get(), false);
            if (write(report[1], &local, sizeof(local)) != sizeof(local)) _exit(4);
            char byte;
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        release_.reset(hold[1]);
        if (pid_ > 0 && read(report[0], &port_, sizeof(port_)) != sizeof(port_)) port_ = 0;
        close(report[0]);
    }
    ~ChildConnection() {
        release_.reset();
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // The port of the child's end; 0 when it could not connect.
    uint16_t port() const { return port_; }

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    unique_fd release_;
};

// The adb server's connection to a dual-stack listener is IPv4: the accepted
// socket is an IPv6 one with mapped addresses, the peer an IPv4 socket.
TEST_P(TunnelAccept, ThisProcessesConnectionIsServedOnEitherListener) {
    for (bool dual_stack : {false, true}) {
        SCOPED_TRACE(dual_stack ? "dual-stack" : "IPv4");
        uint16_t port = 0;
        unique_fd listener = listen_on(dual_stack, &port);
        if (listener < 0) continue;
        unique_fd client = connect_ipv4(port);
        ASSERT_GE(client.get(), 0);
        unique_fd served(Accept(listener));
        ASSERT_GE(served.get(), 0);
        EXPECT_EQ(port_of(served.get(), true), port_of(client.get(), false));
        EXPECT_TRUE(lines_.empty());
    }
}

enum class Peer {
    kSameUserProcess,  // another process of this user: a running adb server
    kAnotherUser,
    kClosedBeforeTheLook,
    kResetBeforeTheLook,  // closed with SO_LINGER 0: our end has no peer address any more
};

struct PeerCase {
    const char* name;
    Peer peer;
    bool served;
    const char* reason;  // in the refusal's line
};

// Each peer's connection comes first, then one of this process's. A served
// peer is what the accept returns; a refused one is closed, written to the
// log, and the accept goes on to the next.
TEST_P(TunnelAccept, ServesThisUsersPeersAndRefusesTheOthersWithoutStopping) {
    const PeerCase cases[] = {
            {"another process of this user", Peer::kSameUserProcess, true, ""},
            {"another user's process", Peer::kAnotherUser, false, "belongs to uid 65534"},
            {"closed before the look", Peer::kClosedBeforeTheLook, false, ""},
            {"reset before the look", Peer::kResetBeforeTheLook, false, ""},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.peer == Peer::kAnotherUser && geteuid() != 0) continue;  // needs root to be nobody
        lines_.clear();
        uint16_t port = 0;
        unique_fd listener = listen_on(false, &port);
        ASSERT_GE(listener.get(), 0);

        std::unique_ptr<ChildConnection> child;
        uint16_t peer_port = 0;
        switch (c.peer) {
            case Peer::kSameUserProcess:
            case Peer::kAnotherUser:
                child = std::make_unique<ChildConnection>(port, c.peer == Peer::kAnotherUser);
                peer_port = child->port();
                break;
            case Peer::kClosedBeforeTheLook:
            case Peer::kResetBeforeTheLook: {
                unique_fd client = connect_ipv4(port);
                ASSERT_GE(client.get(), 0);
                peer_port = port_of(client.get(), false);
                if (c.peer == Peer::kResetBeforeTheLook) {
                    linger reset = {1, 0};
                    ASSERT_EQ(0, setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)));
                }
                break;
            }
        }
        ASSERT_NE(peer_port, 0);
        unique_fd own = connect_ipv4(port);
        ASSERT_GE(own.get(), 0);

        unique_fd served(Accept(listener));
        ASSERT_GE(served.get(), 0) << "the accept stopped";
        EXPECT_EQ(port_of(served.get(), true), c.served ? peer_port : port_of(own.get(), false));
        if (c.served) {
            EXPECT_TRUE(lines_.empty());
        } else {
            ASSERT_EQ(lines_.size(), 1u);
            EXPECT_NE(lines_[0].find("refused a connection on tcp:test: "), std::string::npos) << lines_[0];
            EXPECT_NE(lines_[0].find(c.reason), std::string::npos) << lines_[0];
        }
    }
}

// Without /proc the listings cannot be read: with no socket diagnostics
// either, no connection can be told apart, and the accept stops rather than
// refusing every one until stopped. The diagnostics need no /proc.
TEST_P(TunnelAccept, WithoutProcOnlyTheDiagnosticsCanTell) {
    uint16_t port = 0;
    unique_fd listener = listen_on(false, &port);
    ASSERT_GE(listener.get(), 0);
    unique_fd client = connect_ipv4(port);
    ASSERT_GE(client.get(), 0);
    EXPECT_ISOLATED_CHILD_PASSES(kWithoutProc, [&] {
        unique_fd served(Accept(listener));
        if (GetParam().listings_only) {
            EXPECT_LT(served.get(), 0) << "the accept went on without a way to tell";
        } else {
            EXPECT_EQ(port_of(served.get(), true), port_of(client.get(), false));
        }
    });
}

// The connection is accepted with the last free descriptor: none is left to
// ask the kernel who made it. That one is refused, and after a pause the
// accept goes on; the next connection, once descriptors are free, is served.
TEST_P(TunnelAccept, OutOfDescriptorsToTellWhoConnectsOneIsRefusedAndTheAcceptGoesOn) {
    uint16_t port = 0;
    unique_fd listener = listen_on(false, &port);
    ASSERT_GE(listener.get(), 0);
    unique_fd first = connect_ipv4(port);
    unique_fd second = connect_ipv4(port);
    ASSERT_GE(first.get(), 0);
    ASSERT_GE(second.get(), 0);

    std::vector<unique_fd> fillers;
    // Descriptors come back with the first refusal.
    RefusalLog refusals("tcp:test", [&](const std::string& line) {
        lines_.push_back(line);
        fillers.clear();
    });
    unique_fd served;
    {
        LowDescriptorLimit limit(256);
        fill_descriptor_table(&fillers);
        ASSERT_EQ(EMFILE, errno);
        fillers.pop_back();
        served.reset(vl_tunnel_accept_intr(&intr_, listener.get(), &refusals));
    }
    fillers.clear();
    ASSERT_GE(served.get(), 0) << "the accept stopped";
    EXPECT_EQ(port_of(served.get(), true), port_of(second.get(), false));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("Too many open files"), std::string::npos) << lines_[0];
    char byte;
    EXPECT_EQ(0, read(first.get(), &byte, 1)) << "the refused connection was not closed";
}

// Refusals past the first few are summed up; those held back when the
// refusals stop are written once no other came for the interval, while
// the accept waits. The listener does not block, so the accept ends when
// nothing is left, before the log is gone.
TEST_P(TunnelAccept, RefusalsHeldBackAreSummedUpOnceTheyStop) {
    RefusalLog::set_summary_interval_for_testing(std::chrono::milliseconds(300));
    uint16_t port = 0;
    unique_fd listener = listen_on(false, &port);
    ASSERT_GE(listener.get(), 0);
    for (int i = 0; i < RefusalLog::kLinesBeforeSummary + 2; ++i) {
        // Closed before the look: no owner then.
        ASSERT_GE(connect_ipv4(port).get(), 0);
    }
    RefusalLog refusals("tcp:test", [this](const std::string& line) { lines_.push_back(line); });
    EXPECT_EQ(vl_tunnel_accept_intr(&intr_, listener.get(), &refusals), VL_SOCKET_NONE);
    RefusalLog::set_summary_interval_for_testing(std::chrono::seconds(10));
    ASSERT_EQ(lines_.size(), RefusalLog::kLinesBeforeSummary + 1u);
    EXPECT_NE(lines_.back().find("refused 2 more connections on tcp:test in the last"),
              std::string::npos)
            << lines_.back();
}

INSTANTIATE_TEST_SUITE_P(Kernel, TunnelAccept, testing::ValuesIn(kLookups), LookupName());

}  // namespace
