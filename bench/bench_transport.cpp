// One stream from the simulated device to a client through the in-process
// server, held against two figures measured in the same round:
//   raw loopback   a memory-to-memory copy over loopback TCP in writes of the
//                  same chunk size (what the machine can do at all);
//   device alone   the same stream read by a minimal host of our own straight
//                  from the device (acknowledging each packet at once), so that
//                  the simulated device is known not to be the limit.
// The device writes the stream in chunks of 1 MiB, one packet each. Every
// round measures all three; the table at the end holds the median round.
//
//   VISTLE_BENCH_TRANSPORT_MB      stream size (default 256)
//   VISTLE_BENCH_TRANSPORT_CHUNK_KB  chunk size (default 1024)
//   VISTLE_BENCH_ROUNDS            rounds (default 3)
//   build/bin/bench_transport
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <benchmark/benchmark.h>

#include "devsim/device_simulator.h"
#include "smart_socket_client.h"
#include "support/loopback_copy.h"
#include "support/raw_host.h"


namespace {

size_t env_size(const char* name, size_t fallback) {
    const char* text = getenv(name);
    size_t value = text ? strtoul(text, nullptr, 10) : 0;
    return value ? value : fallback;
}

size_t bench_size() {
    return env_size("VISTLE_BENCH_TRANSPORT_MB", 256) << 20;
}

size_t chunk_size() {
    return std::min<size_t>(env_size("VISTLE_BENCH_TRANSPORT_CHUNK_KB", 1024), 1024) << 10;
}

// The bytes the device writes, one chunk's worth, not all alike.
const std::string& chunk() {
    static const std::string* bytes = [] {
        auto* text = new std::string(chunk_size(), '\0');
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
    static Setup* setup = []() -> Setup* {
        auto* s = new Setup();
        s->size = bench_size();
        s->server_port = start_test_server();
        if (s->server_port < 0) return nullptr;
        devsim::DeviceOptions options;
        size_t size = s->size;
        options.shell_handler = [size](const std::string& command,
                                       devsim::ShellIo& io) -> std::optional<int> {
            if (command != "stream") return std::nullopt;
            for (size_t sent = 0; sent < size; sent += chunk().size()) {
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

// Reads until the end of the stream, counting the bytes.
size_t drain(int fd) {
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += n;
    return total;
}

// MB/s of the stream read straight from the device, or 0 when it failed.
double measure_device_alone(uint16_t port, size_t size) {
    RawHost host;
    if (!host.Connect(port)) return 0;
    auto start = std::chrono::steady_clock::now();
    if (!host.Open("shell:stream")) return 0;
    size_t received = 0;
    std::string_view data;
    while (host.Read(&data)) received += data.size();
    double rate = megabytes_per_second(received, start);
    return received == size ? rate : 0;
}

// ---- The stream through the server ----

double measure_stream(const Setup& s) {
    auto start = std::chrono::steady_clock::now();
    SmartSocketClient client(s.server_port);
    client.send_request("host:transport:" + s.serial);
    if (client.read_exactly(4) != "OKAY") return 0;
    client.send_request("shell:stream");
    if (client.read_exactly(4, 15000) != "OKAY") return 0;
    size_t received = drain(client.fd());
    double rate = megabytes_per_second(received, start);
    return received == s.size ? rate : 0;
}

struct Round {
    double raw = 0;
    double device_alone = 0;
    double stream = 0;
};

void BM_DeviceToClientStream(benchmark::State& state) {
    Setup* s = ensure_setup();
    if (s == nullptr) return state.SkipWithError("setup failed");
    const size_t rounds = env_size("VISTLE_BENCH_ROUNDS", 3);
    for (auto _ : state) {
        std::vector<Round> results;
        printf("\n%-6s %12s %12s %12s %8s %8s\n", "round", "raw MB/s", "device MB/s",
               "stream MB/s", "of raw", "of dev");
        for (size_t i = 0; i < rounds; ++i) {
            Round r;
            r.raw = loopback_memory_copy(s->size, chunk_size());
            r.device_alone = measure_device_alone(s->device->port(), s->size);
            r.stream = measure_stream(*s);
            if (r.raw == 0 || r.device_alone == 0 || r.stream == 0) {
                return state.SkipWithError("a transfer failed");
            }
            printf("%-6zu %12.1f %12.1f %12.1f %7.0f%% %7.0f%%\n", i + 1, r.raw, r.device_alone,
                   r.stream, 100 * r.stream / r.raw, 100 * r.stream / r.device_alone);
            fflush(stdout);
            results.push_back(r);
        }
        std::sort(results.begin(), results.end(), [](const Round& a, const Round& b) {
            return a.stream / a.raw < b.stream / b.raw;
        });
        const Round& median = results[results.size() / 2];
        state.counters["MB/s"] = median.stream;
        state.counters["raw MB/s"] = median.raw;
        state.counters["of raw"] = median.stream / median.raw;

        std::string chunk_text = std::to_string(chunk_size() >> 10) + " KiB";
        RatioTable table;
        table.Add("device alone", median.device_alone, "raw loopback " + chunk_text, median.raw);
        table.Add("device to client", median.stream, "raw loopback " + chunk_text, median.raw);
        table.Add("device to client", median.stream, "device alone", median.device_alone);
        table.Print();
    }
}
BENCHMARK(BM_DeviceToClientStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
