// Push and pull of one large file through the in-process server to the
// simulated device, for each compression, beside a raw loopback TCP copy of
// the same bytes measured right before each transfer. Prints MB/s and the
// ratio to the raw copy. The size is 1 GiB unless VISTLE_BENCH_SYNC_MB says
// otherwise.
//
//   build/bin/bench_sync [--benchmark_filter=...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>

#include "client/captured_output.h"
#include "client/commandline.h"
#include "client/file_sync_client.h"
#include "devsim/device_simulator.h"
#include "support/temp_home.h"

using android::base::unique_fd;

namespace {

struct Setup {
    std::unique_ptr<TempHome> home;
    std::unique_ptr<devsim::DeviceSimulator> device;
    std::string local_file;
    size_t size = 0;
    bool ready = false;
};

Setup& setup() {
    static Setup* instance = new Setup();
    return *instance;
}

struct Measurement {
    double rate = 0;      // MB/s of the transfer
    double raw_rate = 0;  // MB/s of the raw copy measured just before it
};

std::map<std::string, Measurement>& measurements() {
    static auto* instance = new std::map<std::string, Measurement>();
    return *instance;
}

size_t bench_size() {
    const char* megabytes = getenv("VISTLE_BENCH_SYNC_MB");
    size_t mb = megabytes ? strtoul(megabytes, nullptr, 10) : 1024;
    return (mb ? mb : 1024) << 20;
}

bool run_command(const std::vector<std::string>& words, std::string* output) {
    int code = -1;
    std::thread worker([&] {
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        char* text = nullptr;
        code = adb_commandline_with_output(static_cast<int>(argv.size()), argv.data(), &text);
        if (text) {
            *output = text;
            free(text);
        }
    });
    worker.join();
    return code == 0;
}

// Starts the server and the device once, and writes the local file (half
// random, half repetitive, so that the compressors have something to do).
bool ensure_setup() {
    Setup& s = setup();
    if (s.ready) return true;
    s.home = std::make_unique<TempHome>();
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(pick_free_tcp_port()).c_str(), 1);
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    unsetenv("TERM");

    s.size = bench_size();
    s.local_file = s.home->path() + "/payload";
    {
        unique_fd fd(open(s.local_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::mt19937 rng(1);
        std::string chunk(1 << 20, '\0');
        for (size_t written = 0; written < s.size; written += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); ++i) {
                chunk[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : static_cast<char>(i % 13);
            }
            if (!android::base::WriteFully(fd, chunk.data(), chunk.size())) return false;
        }
    }

    devsim::DeviceOptions options;
    options.features = {"shell_v2",        "cmd",         "stat_v2",          "ls_v2",
                        "fixed_push_mkdir", "sendrecv_v2", "sendrecv_v2_brotli", "sendrecv_v2_lz4",
                        "sendrecv_v2_zstd"};
    options.sync.log_data_records = false;
    s.device = std::make_unique<devsim::DeviceSimulator>(options);
    std::string error;
    if (!s.device->Start(&error)) {
        fprintf(stderr, "device: %s\n", error.c_str());
        return false;
    }
    std::string output;
    if (!run_command({"connect", "127.0.0.1:" + std::to_string(s.device->port())}, &output)) {
        fprintf(stderr, "connect: %s\n", output.c_str());
        return false;
    }
    s.ready = true;
    return true;
}

bool run_sync_operation(const std::function<bool()>& operation) {
    bool result = false;
    std::thread worker([&] {
        OutputCaptureScope scope(std::make_shared<CapturedOutput>());
        result = operation();
    });
    worker.join();
    return result;
}

double megabytes_per_second(std::chrono::steady_clock::time_point start) {
    double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return setup().size / seconds / (1024.0 * 1024.0);
}

// Reads the file and sends it over loopback TCP to a reader that keeps the
// bytes in memory, as the device keeps a pushed file.
double measure_raw_copy() {
    unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener.get(), 1);
    socklen_t length = sizeof(address);
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);

    auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        unique_fd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string kept;
        kept.reserve(setup().size);
        std::vector<char> buffer(1 << 20);
        ssize_t n;
        while ((n = read(peer.get(), buffer.data(), buffer.size())) > 0) {
            kept.append(buffer.data(), n);
        }
        benchmark::DoNotOptimize(kept.data());
    });
    unique_fd sender(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    unique_fd file(open(setup().local_file.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> buffer(65536);
    ssize_t n;
    while ((n = read(file.get(), buffer.data(), buffer.size())) > 0) {
        android::base::WriteFully(sender.get(), buffer.data(), n);
    }
    sender.reset();
    receiver.join();
    return megabytes_per_second(start);
}

// The raw copy is measured right before each transfer, so that both see the
// same load on the machine.
void record(benchmark::State& state, const std::string& name, double raw_rate, double rate) {
    measurements()[name] = Measurement{rate, raw_rate};
    state.counters["MB/s"] = rate;
    state.counters["raw MB/s"] = raw_rate;
    state.counters["of raw"] = rate / raw_rate;
}

const char* kCompressionNames[] = {"none", "any", "brotli", "lz4", "zstd"};

void BM_Push(benchmark::State& state) {
    if (!ensure_setup()) return state.SkipWithError("setup failed");
    auto type = static_cast<CompressionType>(state.range(0));
    for (auto _ : state) {
        double raw_rate = measure_raw_copy();
        auto start = std::chrono::steady_clock::now();
        bool ok = run_sync_operation([&] {
            return push_to_device({setup().local_file.c_str()}, "/data/local/tmp/payload", false,
                                  type, false);
        });
        double rate = megabytes_per_second(start);
        if (!ok) return state.SkipWithError("push failed");
        record(state, std::string("push ") + kCompressionNames[state.range(0)], raw_rate, rate);
    }
}
BENCHMARK(BM_Push)
        ->ArgName("compression")
        ->Arg(static_cast<int>(CompressionType::None))
        ->Arg(static_cast<int>(CompressionType::LZ4))
        ->Arg(static_cast<int>(CompressionType::Zstd))
        ->Arg(static_cast<int>(CompressionType::Brotli))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

void BM_Pull(benchmark::State& state) {
    if (!ensure_setup()) return state.SkipWithError("setup failed");
    auto type = static_cast<CompressionType>(state.range(0));
    const std::string back = setup().home->path() + "/pulled";
    for (auto _ : state) {
        double raw_rate = measure_raw_copy();
        auto start = std::chrono::steady_clock::now();
        bool ok = run_sync_operation([&] {
            return pull_from_device({"/data/local/tmp/payload"}, back.c_str(), false, type,
                                    nullptr);
        });
        double rate = megabytes_per_second(start);
        if (!ok) return state.SkipWithError("pull failed (push first)");
        record(state, std::string("pull ") + kCompressionNames[state.range(0)], raw_rate, rate);
        unlink(back.c_str());
    }
}
BENCHMARK(BM_Pull)
        ->ArgName("compression")
        ->Arg(static_cast<int>(CompressionType::None))
        ->Arg(static_cast<int>(CompressionType::LZ4))
        ->Arg(static_cast<int>(CompressionType::Zstd))
        ->Arg(static_cast<int>(CompressionType::Brotli))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("\n%-14s %10s %10s %8s\n", "transfer", "MB/s", "raw MB/s", "of raw");
    for (const auto& [name, m] : measurements()) {
        printf("%-14s %10.1f %10.1f %7.0f%%\n", name.c_str(), m.rate, m.raw_rate,
               100.0 * m.rate / m.raw_rate);
    }
    return 0;
}
