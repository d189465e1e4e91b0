// One stream from the simulated device to a client through the in-process
// server, beside a raw loopback TCP copy of the same number of bytes
// measured right before it in the same run. Prints MB/s and the ratio to the
// raw copy. The size is 256 MiB unless VISTLE_BENCH_TRANSPORT_MB says
// otherwise.
//
//   build/bin/bench_transport [--benchmark_filter=...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>

#include "devsim/device_simulator.h"
#include "smart_socket_client.h"

using android::base::unique_fd;

namespace {

constexpr size_t kChunk = 256u << 10;

size_t bench_size() {
    const char* megabytes = getenv("VISTLE_BENCH_TRANSPORT_MB");
    size_t mb = megabytes ? strtoul(megabytes, nullptr, 10) : 256;
    return (mb ? mb : 256) << 20;
}

// The same bytes for the device's output and for the raw copy.
const std::string& chunk() {
    static const std::string* bytes = [] {
        auto* text = new std::string(kChunk, '\0');
        uint32_t state = 1;
        for (char& c : *text) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        return text;
    }();
    return *bytes;
}

struct Setup {
    int server_port = -1;
    std::unique_ptr<devsim::DeviceSimulator> device;
    std::string serial;
    size_t size = 0;
};

Setup* ensure_setup() {
    static Setup* setup = [] () -> Setup* {
        auto* s = new Setup();
        s->size = bench_size();
        s->server_port = start_test_server();
        if (s->server_port < 0) return nullptr;
        devsim::DeviceOptions options;
        size_t size = s->size;
        options.shell_handler = [size](const std::string& command,
                                       devsim::ShellIo& io) -> std::optional<int> {
            if (command != "stream") return std::nullopt;
            for (size_t sent = 0; sent < size; sent += kChunk) {
                if (!io.write_stdout(chunk())) return 1;
            }
            return 0;
        };
        s->device = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        if (!s->device->Start(&error)) {
            fprintf(stderr, "device: %s\n", error.c_str());
            return nullptr;
        }
        s->serial = android::base::StringPrintf("127.0.0.1:%u", s->device->port());
        SmartSocketClient connect(s->server_port);
        connect.send_request("host:connect:" + s->serial);
        std::string reply = connect.read_to_end(15000);
        if (reply.find("connected to") == std::string::npos) {
            fprintf(stderr, "connect: %s\n", reply.c_str());
            return nullptr;
        }
        return s;
    }();
    return setup;
}

double megabytes_per_second(size_t size, std::chrono::steady_clock::time_point start) {
    double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return size / seconds / (1024.0 * 1024.0);
}

// Reads until the end of the stream, counting the bytes.
size_t drain(int fd) {
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += n;
    return total;
}

double measure_raw_copy(size_t size) {
    unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }

    auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        for (size_t sent = 0; sent < size; sent += kChunk) {
            if (!android::base::WriteFully(fd.get(), chunk().data(), kChunk)) return;
        }
    });
    unique_fd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    size_t received = drain(peer.get());
    sender.join();
    return received == size ? megabytes_per_second(size, start) : 0;
}

void BM_DeviceToClientStream(benchmark::State& state) {
    Setup* s = ensure_setup();
    if (s == nullptr) return state.SkipWithError("setup failed");
    for (auto _ : state) {
        double raw_rate = measure_raw_copy(s->size);
        auto start = std::chrono::steady_clock::now();
        SmartSocketClient client(s->server_port);
        client.send_request("host:transport:" + s->serial);
        if (client.read_exactly(4) != "OKAY") return state.SkipWithError("no transport");
        client.send_request("shell:stream");
        if (client.read_exactly(4, 15000) != "OKAY") return state.SkipWithError("no stream");
        size_t received = drain(client.fd());
        double rate = megabytes_per_second(received, start);
        if (received != s->size) return state.SkipWithError("short stream");
        state.counters["MB/s"] = rate;
        state.counters["raw MB/s"] = raw_rate;
        state.counters["of raw"] = rate / raw_rate;
        printf("\n%-26s %10s %10s %8s\n", "stream", "MB/s", "raw MB/s", "of raw");
        printf("%-26s %10.1f %10.1f %7.0f%%\n", "device to client", rate, raw_rate,
               100.0 * rate / raw_rate);
    }
}
BENCHMARK(BM_DeviceToClientStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
