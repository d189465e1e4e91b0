// What telling the owner of an accepted connection's peer costs, with few
// and with many TCP sockets open on the machine: through the kernel's
// socket diagnostics (one socket asked for) and through its listings (every
// socket read). A plain program:
//   build/bin/bench_peer_lookup [sockets held open, default 20000]
// Half the held sockets are this process's, half a child's, so that neither
// needs more descriptors than the usual limit allows.
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <android-base/unique_fd.h>

#include "adb/sysdeps/socket_peer_uid.h"
#include "adb/sysdeps/tcp_socket_lookup.h"

using android::base::unique_fd;

namespace {

unique_fd listen_loopback(sockaddr_in* address) {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = 0;
    socklen_t length = sizeof(*address);
    if (fd < 0 || bind(fd.get(), reinterpret_cast<sockaddr*>(address), length) != 0 ||
        listen(fd.get(), 4096) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(address), &length) != 0) {
        return {};
    }
    return fd;
}

int connect_to(const sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// `connections` loopback connections: this process holds the connecting
// ends, a child the accepted ones. The child ends with this process.
struct HeldConnections {
    pid_t child = -1;
    std::vector<unique_fd> ends;

    ~HeldConnections() {
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
    }

    bool Open(size_t connections) {
        sockaddr_in address{};
        unique_fd listener = listen_loopback(&address);
        if (listener < 0) return false;
        child = fork();
        if (child < 0) return false;
        if (child == 0) {
            std::vector<int> accepted;
            while (accepted.size() < connections) {
                int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) _exit(1);
                accepted.push_back(fd);
            }
            pause();
            _exit(0);
        }
        listener.reset();
        while (ends.size() < connections) {
            int fd = connect_to(address);
            if (fd < 0) {
                perror("connect");
                return false;
            }
            ends.emplace_back(fd);
        }
        return true;
    }
};

// The machine's TCP sockets, as its listings count them.
size_t machine_tcp_sockets() {
    size_t lines = 0;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* file = fopen(path, "re");
        if (!file) continue;
        int c;
        while ((c = fgetc(file)) != EOF) lines += c == '\n';
        fclose(file);
        --lines;  // the header
    }
    return lines;
}

// Milliseconds per look at an accepted end's peer, each of `accepted` in
// turn for `rounds` rounds. Connections sit at random places in the
// kernel's table, as those of a server do.
double ms_per_lookup(const std::vector<unique_fd>& accepted, bool listings_only, int rounds) {
    set_tcp_socket_diag_disabled_for_testing(listings_only);
    uid_t uid = 0;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const unique_fd& fd : accepted) {
            if (socket_peer_owner(fd.get(), &uid, &error) != PeerOwner::kKnown) {
                fprintf(stderr, "lookup failed: %s\n", error.c_str());
                exit(1);
            }
        }
    }
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / (rounds * accepted.size());
}

void measure(size_t sockets_held) {
    HeldConnections held;
    if (!held.Open(sockets_held / 2)) {
        fprintf(stderr, "cannot hold %zu sockets open\n", sockets_held);
        exit(1);
    }
    sockaddr_in address{};
    unique_fd listener = listen_loopback(&address);
    std::vector<unique_fd> clients;
    std::vector<unique_fd> accepted;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back(connect_to(address));
        accepted.emplace_back(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.back() < 0) exit(1);
    }

    double listings = ms_per_lookup(accepted, true, sockets_held > 1000 ? 1 : 4);
    double diagnostics = ms_per_lookup(accepted, false, 40);
    printf("%12zu %16zu %18.3f %21.4f %8.0f\n", sockets_held, machine_tcp_sockets(), listings,
           diagnostics, listings / diagnostics);
}

}  // namespace

int main(int argc, char** argv) {
    size_t many = argc > 1 ? strtoul(argv[1], nullptr, 10) : 20000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < many / 2 + 64) {
        fprintf(stderr, "the descriptor limit (%llu) is too low for %zu sockets\n",
                static_cast<unsigned long long>(limit.rlim_cur), many);
        return 1;
    }
    printf("%12s %16s %18s %21s %8s\n", "sockets held", "machine's sockets", "listings ms/look",
           "diagnostics ms/look", "ratio");
    measure(0);
    measure(many);
    return 0;
}
