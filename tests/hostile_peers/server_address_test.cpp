// The command line's server, however its address is written: a listener of
// another user on any address of this machine is refused before a byte is
// sent to it, and the user's own server is used under every spelling. A
// listener of another user on [::1] does not keep the command line from
// starting its own server on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>

#include "../client_cli/child_process.h"
#include "hostile_peer_support.h"
#include "support/as_nobody.h"
#include "support/isolated_child.h"
#include "support/own_adb_environment.h"
#include "support/temp_home.h"

namespace {

// An address of this machine that is not a loopback one, on the loopback
// device of the case's own network namespace.
constexpr char kOwnAddress[] = "10.251.0.2";

bool add_own_address() {
    std::string command = android::base::StringPrintf("ip addr replace %s/32 dev lo", kOwnAddress);
    return system(command.c_str()) == 0;
}

int listen_on(const char* address, int port) {
    sockaddr_storage storage{};
    socklen_t length;
    if (strchr(address, ':') != nullptr) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address, &in6->sin6_addr) != 1) return -1;
        length = sizeof(*in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address, &in->sin_addr) != 1) return -1;
        length = sizeof(*in);
    }
    int s = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s, 16) != 0) {
        return -1;
    }
    return s;
}

// A listener of nobody's on the given addresses at one port, answering OKAY
// to every connection at once and to every chunk it reads. It tells the
// test one byte per chunk it received.
class Squatter {
  public:
    // On this machine: at each of `addresses`.
    Squatter(int port, const std::vector<const char*>& addresses) { Start(port, addresses, false); }

    // On another machine (a network namespace of its own, linked to this one
    // by a virtual cable): at kOtherMachineAddress.
    static constexpr const char* kOtherMachineAddress = "10.253.0.2";
    explicit Squatter(int port) { Start(port, {kOtherMachineAddress}, true); }

    ~Squatter() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(received_[0]);
    }

    bool listening() const { return listening_; }
    bool cable_failed() const { return cable_failed_; }

    // The chunks received since the last call.
    size_t ChunksReceived() {
        char buffer[256];
        size_t total = 0;
        ssize_t n;
        while ((n = read(received_[0], buffer, sizeof(buffer))) > 0) total += n;
        return total;
    }

  private:
    void Start(int port, const std::vector<const char*>& addresses, bool other_machine) {
        int ready[2];
        int cabled[2];
        if (pipe(ready) != 0 || pipe(cabled) != 0 || pipe(received_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(cabled[1]);
            close(received_[0]);
            if (other_machine) {
                char go = 0;
                if (unshare(CLONE_NEWNET) != 0 || write(ready[1], "N", 1) != 1 ||
                    read(cabled[0], &go, 1) != 1 ||
                    system("ip link set lo up && ip addr add 10.253.0.2/24 dev vb && "
                           "ip link set vb up") != 0) {
                    _exit(104);
                }
            }
            if (!become_nobody()) _exit(100);
            Serve(port, addresses, ready[1]);
        }
        close(ready[1]);
        close(cabled[0]);
        close(received_[1]);
        char byte = 0;
        if (other_machine) {
            std::string cable = android::base::StringPrintf(
                    "ip link add va type veth peer name vb && ip link set vb netns %d && "
                    "ip addr add 10.253.0.1/24 dev va && ip link set va up",
                    pid_);
            if (read(ready[0], &byte, 1) != 1 || byte != 'N' || system(cable.c_str()) != 0 ||
                write(cabled[1], "C", 1) != 1) {
                cable_failed_ = true;
            }
        }
        close(cabled[1]);
        listening_ = !cable_failed_ && read(ready[0], &byte, 1) == 1 && byte == 'L';
        close(ready[0]);
        fcntl(received_[0], F_SETFL, O_NONBLOCK);
    }

    [[noreturn]] void Serve(int port, const std::vector<const char*>& addresses, int ready) {
        std::vector<pollfd> fds;
        for (const char* address : addresses) {
            int s = listen_on(address, port);
            if (s < 0) _exit(101);
            fds.push_back({s, POLLIN, 0});
        }
        const size_t listeners = fds.size();
        if (write(ready, "L", 1) != 1) _exit(102);
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                if (i < listeners) {
                    int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        send(c, "OKAY", 4, MSG_NOSIGNAL);
                        fds.push_back({c, POLLIN, 0});
                    }
                    continue;
                }
                char buffer[4096];
                ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
                if (n > 0) {
                    if (write(received_[1], "B", 1) != 1) _exit(103);
                    send(fds[i].fd, "OKAY", 4, MSG_NOSIGNAL);
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;  // poll skips it
                }
            }
        }
    }

    pid_t pid_ = -1;
    int received_[2] = {-1, -1};
    bool listening_ = false;
    bool cable_failed_ = false;
};

// One way of naming the server: command-line words and environment
// variables, with {P} standing for its port.
struct Spelling {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> environment;
};

void PrintTo(const Spelling& s, std::ostream* os) {
    *os << s.name;
}

std::string with_port(const std::string& text, int port) {
    return android::base::StringReplace(text, "{P}", std::to_string(port), true);
}

// vistle-adb with the server named as `spelling`, then `command`.
ChildProcess run_adb(const Spelling& spelling, int port, const std::vector<std::string>& command) {
    UseOwnAdbEnvironment();
    unsetenv("ANDROID_ADB_SERVER_PORT");
    for (const auto& [name, value] : spelling.environment) {
        setenv(name.c_str(), with_port(value, port).c_str(), 1);
    }
    std::vector<std::string> argv = {VISTLE_ADB_PATH};
    for (const std::string& word : spelling.words) argv.push_back(with_port(word, port));
    argv.insert(argv.end(), command.begin(), command.end());
    ChildProcess adb = ChildProcess::Start(argv);
    adb.CloseInput();
    return adb;
}

const Spelling kSpellings[] = {
        {"HostIpv4", {"-H", "127.0.0.1", "-P", "{P}"}, {}},
        {"HostIpv6", {"-H", "[::1]", "-P", "{P}"}, {}},
        {"HostIpv4Mapped", {"-H", "[::ffff:127.0.0.1]", "-P", "{P}"}, {}},
        {"HostOwnAddress", {"-H", kOwnAddress, "-P", "{P}"}, {}},
        {"SocketIpv4", {"-L", "tcp:127.0.0.1:{P}"}, {}},
        {"SocketIpv6", {"-L", "tcp:[::1]:{P}"}, {}},
        {"ServerSocketVariable", {}, {{"ADB_SERVER_SOCKET", "tcp:127.0.0.1:{P}"}}},
        {"ServerAddressVariable",
         {},
         {{"ANDROID_ADB_SERVER_ADDRESS", "127.0.0.1"}, {"ANDROID_ADB_SERVER_PORT", "{P}"}}},
};

// Every case runs in a network namespace of its own, entered on the test's
// thread (the programs it starts inherit it): the addresses, cables and
// listeners it makes go with it.
template <typename Base>
class InOwnNetwork : public Base {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces and a listener of nobody's";
        std::string why;
        if (!isolate_calling_thread(kOwnNetwork, &why)) GTEST_SKIP() << why;
        if (!add_own_address()) GTEST_SKIP() << "cannot add an address";
        UseOwnAdbEnvironment();
        unsetenv("ANDROID_ADB_SERVER_PORT");
    }
};

class ServerAddressSpelling : public InOwnNetwork<testing::TestWithParam<Spelling>> {};

TEST_P(ServerAddressSpelling, AnotherUsersListenerIsRefusedBeforeAByte) {
    TempHome home;
    std::string secret = home.path() + "/secret.txt";
    ASSERT_TRUE(android::base::WriteStringToFile("not for nobody\n", secret));
    int port = pick_free_tcp_port();
    ASSERT_GT(port, 0);
    Squatter squatter(port, {"127.0.0.1", "::1", kOwnAddress});
    ASSERT_TRUE(squatter.listening());

    ChildProcess adb = run_adb(GetParam(), port, {"push", secret, "/sdcard/x"});
    EXPECT_NE(0, adb.Finish(60));
    const std::string said = adb.out() + adb.err();
    EXPECT_NE(std::string::npos, said.find("belongs to another user")) << said;
    EXPECT_EQ(0u, squatter.ChunksReceived());
}

TEST_P(ServerAddressSpelling, OwnServerIsUsed) {
    TempHome home;
    ServerProcess server(/*all_interfaces=*/true);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.WaitUntilListening());

    ChildProcess adb = run_adb(GetParam(), server.port(), {"devices"});
    EXPECT_EQ(0, adb.Finish(60)) << adb.out() << adb.err();
    EXPECT_NE(std::string::npos, adb.out().find("List of devices attached"))
            << adb.out() << adb.err();
}

INSTANTIATE_TEST_SUITE_P(Spellings, ServerAddressSpelling, testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

// A server on another machine cannot be told apart by its owner: it is used
// as it is, whoever runs it.
using ServerOnAnotherMachine = InOwnNetwork<testing::Test>;

TEST_F(ServerOnAnotherMachine, IsUsedWithoutAnOwnerCheck) {
    TempHome home;
    int port = pick_free_tcp_port();
    ASSERT_GT(port, 0);
    Squatter elsewhere(port);
    if (elsewhere.cable_failed()) GTEST_SKIP() << "cannot link two network namespaces";
    ASSERT_TRUE(elsewhere.listening());

    ChildProcess adb = run_adb(Spelling{"Elsewhere", {"-H", Squatter::kOtherMachineAddress, "-P", "{P}"}, {}},
                               port, {"devices"});
    adb.Finish(60);
    const std::string said = adb.out() + adb.err();
    EXPECT_EQ(std::string::npos, said.find("user")) << said;
    EXPECT_LT(0u, elsewhere.ChunksReceived()) << said;
}

// The server of "tcp:P" listens on 127.0.0.1: nobody's listener on [::1]
// alone is not it, and the command line starts its own.
class SquatOnIpv6Loopback : public InOwnNetwork<testing::TestWithParam<const char*>> {};

TEST_P(SquatOnIpv6Loopback, DoesNotStopAServerStart) {
    TempHome home;
    int port = pick_free_tcp_port();
    ASSERT_GT(port, 0);
    Squatter squatter(port, {"::1"});
    ASSERT_TRUE(squatter.listening());

    ChildProcess adb = run_adb(Spelling{"Port", {"-P", "{P}"}, {}}, port, {GetParam()});
    EXPECT_EQ(0, adb.Finish(60)) << adb.out() << adb.err();
    const std::string said = adb.out() + adb.err();
    EXPECT_EQ(std::string::npos, said.find("another user")) << said;
    EXPECT_EQ(0u, squatter.ChunksReceived());
}

INSTANTIATE_TEST_SUITE_P(Commands, SquatOnIpv6Loopback, testing::Values("devices", "start-server"),
                         [](const auto& info) {
                             return android::base::StringReplace(info.param, "-", "", true);
                         });

}  // namespace
