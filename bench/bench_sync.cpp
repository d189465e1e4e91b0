// Push and pull of one large file through the in-process server to the
// simulated device, for each compression. Every transfer is held against
// baselines measured right before it, in the same run:
//   raw loopback   a memory-to-memory copy over loopback TCP in 1 MiB writes;
//   file loopback  the same copy reading the file and writing a new one, so
//                  that the file system's share is in it too (the better of
//                  two copies: the disk is shared and its speed varies most);
// and, measured once at the end:
//   device alone   the same transfer between the device and a minimal host
//                  of our own, without the server, so that the device is
//                  known not to be the limit;
//   codec          compression and decompression in memory on one core (the
//                  slower of the two limits a transfer whose two ends work
//                  at the same time).
// One table of ratios at the end. The file is half random, half repetitive;
// its size is 1 GiB unless VISTLE_BENCH_SYNC_MB says otherwise.
//
//   build/bin/bench_sync [--benchmark_filter=...]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/codec_speed.h"
#include "support/loopback_copy.h"
#include "support/raw_host.h"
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

const char* kCompressionNames[] = {"none", "any", "brotli", "lz4", "zstd"};

constexpr size_t kCopyChunk = 1 << 20;
// The codecs are timed on this much of the file (its pattern repeats).
constexpr size_t kCodecSample = 256u << 20;

struct Measurement {
    double rate = 0;       // MB/s of the transfer
    double raw_rate = 0;   // MB/s of the memory copy measured just before it
    double file_rate = 0;  // MB/s of the file copy measured just before it
};

std::map<std::string, Measurement>& measurements() {
    static auto* instance = new std::map<std::string, Measurement>();
    return *instance;
}

std::map<CompressionType, CodecSpeed>& codec_speeds() {
    static auto* instance = new std::map<CompressionType, CodecSpeed>();
    return *instance;
}

// MB/s of each transfer (by name) between the device and a minimal host.
std::map<std::string, double>& device_alone_rates() {
    static auto* instance = new std::map<std::string, double>();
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

double transfer_rate(std::chrono::steady_clock::time_point start) {
    return megabytes_per_second(setup().size, start);
}

// Times each codec once on the start of the file.
void measure_codecs() {
    std::string sample(std::min(setup().size, kCodecSample), '\0');
    unique_fd fd(open(setup().local_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!android::base::ReadFully(fd, sample.data(), sample.size())) return;
    const std::pair<CompressionType, BenchCodec> codecs[] = {
            {CompressionType::Brotli, BenchCodec::kBrotli},
            {CompressionType::LZ4, BenchCodec::kLz4},
            {CompressionType::Zstd, BenchCodec::kZstd}};
    for (const auto& [type, codec] : codecs) codec_speeds()[type] = measure_codec(codec, sample);
}

// ---- The device alone: sync records straight to and from a minimal host ----

constexpr const char* kDevicePath = "/data/local/tmp/payload";
constexpr size_t kSyncData = 65536;

void put32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t get32(const char* in) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t sync_flags(CompressionType type) {
    switch (type) {
        case CompressionType::Brotli:
            return 1;
        case CompressionType::LZ4:
            return 2;
        case CompressionType::Zstd:
            return 4;
        default:
            return 0;
    }
}

BenchCodec bench_codec(CompressionType type) {
    return type == CompressionType::Brotli ? BenchCodec::kBrotli
           : type == CompressionType::LZ4  ? BenchCodec::kLz4
                                           : BenchCodec::kZstd;
}

// "SND2"/"RCV2", the path, and the request's own arguments.
std::string sync_request(const char* id, const std::string& args) {
    std::string request(id, 4);
    put32(&request, static_cast<uint32_t>(strlen(kDevicePath)));
    request += kDevicePath;
    request += id;
    return request + args;
}

// The file (compressed first, untimed) sent as records in packets of up to 1 MiB.
double device_alone_push(CompressionType type, const std::string& content) {
    std::string compressed;
    if (type != CompressionType::None &&
        !compress_stream(bench_codec(type), content, &compressed)) {
        return 0;
    }
    const std::string& stream = type == CompressionType::None ? content : compressed;
    RawHost host;
    if (!host.Connect(setup().device->port()) || !host.Open("sync:")) return 0;
    auto start = std::chrono::steady_clock::now();
    std::string args;
    put32(&args, 0100644);
    put32(&args, sync_flags(type));
    std::string batch = sync_request("SND2", args);
    for (size_t offset = 0; offset < stream.size(); offset += kSyncData) {
        size_t length = std::min(kSyncData, stream.size() - offset);
        if (batch.size() + 8 + length > (1 << 20)) {
            if (!host.Write(batch)) return 0;
            batch.clear();
        }
        batch += "DATA";
        put32(&batch, static_cast<uint32_t>(length));
        batch.append(stream, offset, length);
    }
    batch += "DONE";
    put32(&batch, 0);
    std::string_view status;
    if (!host.Write(batch) || !host.Read(&status) || status.substr(0, 4) != "OKAY") return 0;
    return transfer_rate(start);
}

// The device's file received as records, parsed to their end.
double device_alone_pull(CompressionType type) {
    RawHost host;
    if (!host.Connect(setup().device->port()) || !host.Open("sync:")) return 0;
    auto start = std::chrono::steady_clock::now();
    std::string args;
    put32(&args, sync_flags(type));
    if (!host.Write(sync_request("RCV2", args))) return 0;
    std::string header;
    size_t skip = 0;
    std::string_view data;
    while (host.Read(&data)) {
        while (!data.empty()) {
            size_t n = std::min(skip, data.size());
            data.remove_prefix(n);
            skip -= n;
            if (data.empty()) break;
            n = std::min(8 - header.size(), data.size());
            header.append(data.data(), n);
            data.remove_prefix(n);
            if (header.size() < 8) break;
            if (header.compare(0, 4, "DONE") == 0) return transfer_rate(start);
            if (header.compare(0, 4, "DATA") != 0) return 0;
            skip = get32(header.data() + 4);
            header.clear();
        }
    }
    return 0;
}

void measure_device_alone() {
    std::string content;
    if (!android::base::ReadFileToString(setup().local_file, &content)) return;
    for (int i = 0; i < 5; ++i) {
        if (i == static_cast<int>(CompressionType::Any)) continue;
        auto type = static_cast<CompressionType>(i);
        device_alone_rates()[std::string("push ") + kCompressionNames[i]] =
                device_alone_push(type, content);
        device_alone_rates()[std::string("pull ") + kCompressionNames[i]] =
                device_alone_pull(type);
    }
}

// The baselines are measured right before each transfer, so that both see
// the same load on the machine.
// Dirty pages of one measurement are written out before the next begins, so
// that no figure pays for another's writeback.
Measurement measure_baselines() {
    Measurement m;
    sync();
    m.raw_rate = loopback_memory_copy(setup().size, kCopyChunk);
    for (int i = 0; i < 2; ++i) {
        double rate = loopback_file_copy(setup().local_file, setup().home->path() + "/baseline",
                                         kCopyChunk);
        m.file_rate = std::max(m.file_rate, rate);
        sync();
    }
    return m;
}

void record(benchmark::State& state, const std::string& name, Measurement m) {
    measurements()[name] = m;
    state.counters["MB/s"] = m.rate;
    state.counters["raw MB/s"] = m.raw_rate;
    state.counters["file MB/s"] = m.file_rate;
    state.counters["of raw"] = m.rate / m.raw_rate;
    state.counters["of file"] = m.rate / m.file_rate;
}

void BM_Push(benchmark::State& state) {
    if (!ensure_setup()) return state.SkipWithError("setup failed");
    auto type = static_cast<CompressionType>(state.range(0));
    for (auto _ : state) {
        Measurement m = measure_baselines();
        auto start = std::chrono::steady_clock::now();
        bool ok = run_sync_operation([&] {
            return push_to_device({setup().local_file.c_str()}, "/data/local/tmp/payload", false,
                                  type, false);
        });
        m.rate = transfer_rate(start);
        if (!ok) return state.SkipWithError("push failed");
        record(state, std::string("push ") + kCompressionNames[state.range(0)], m);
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
        Measurement m = measure_baselines();
        auto start = std::chrono::steady_clock::now();
        bool ok = run_sync_operation([&] {
            return pull_from_device({"/data/local/tmp/payload"}, back.c_str(), false, type,
                                    nullptr);
        });
        m.rate = transfer_rate(start);
        if (!ok) return state.SkipWithError("pull failed (push first)");
        record(state, std::string("pull ") + kCompressionNames[state.range(0)], m);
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
    // The folder holds the file of a gigabyte and its copies: it goes with
    // the run, whatever the outcome.
    struct RemoveHome {
        ~RemoveHome() { setup().home.reset(); }
    } remove_home;
    if (!setup().ready) return 0;
    measure_codecs();
    measure_device_alone();

    printf("\n%-8s %14s %16s %10s\n", "codec", "compress MB/s", "decompress MB/s", "size");
    for (const auto& [type, speed] : codec_speeds()) {
        printf("%-8s %14.1f %16.1f %9.0f%%\n", kCompressionNames[static_cast<int>(type)],
               speed.compress, speed.decompress, 100 * speed.ratio);
    }
    RatioTable table;
    for (const auto& [name, m] : measurements()) {
        table.Add(name, m.rate, "raw loopback 1 MiB", m.raw_rate);
        table.Add(name, m.rate, "file loopback 1 MiB", m.file_rate);
        table.Add(name, m.rate, "device alone", device_alone_rates()[name]);
        for (const auto& [type, speed] : codec_speeds()) {
            std::string codec = kCompressionNames[static_cast<int>(type)];
            if (name.size() > codec.size() && name.compare(name.size() - codec.size(),
                                                           codec.size(), codec) == 0) {
                table.Add(name, m.rate, codec + " codec (slower side)",
                          std::min(speed.compress, speed.decompress));
            }
        }
    }
    table.Print();
    return 0;
}
