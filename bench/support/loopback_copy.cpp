/*
 * Times byte copies between two threads of this process over loopback TCP. loopback_copy listens
 * on a loopback port. A sender thread writes each piece a CopySource hands it, while the calling
 * thread accepts the connection, reads up to chunk bytes at a time and passes each read to a
 * CopySink. The memory and file copies only supply their own source and sink and check their own
 * totals. RatioTable keeps rows and prints each rate against its baseline as a percentage.
 */
#include "loopback_copy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

using android::base::unique_fd;

// For example, 256 MiB in 2 s gives 128. An elapsed time of zero gives 0 instead of dividing by
// zero.
double megabytes_per_second(size_t bytes, std::chrono::steady_clock::time_point start) {
    double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
}

// The zeroed address asks for port 0, so the kernel picks a free port; getsockname writes that
// port back into address, which the sender then connects to.
double loopback_copy(size_t chunk, const CopySource& source, const CopySink& sink) {
    unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener.get() < 0 ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }

    // The clock starts before the sender thread exists, so connecting and accepting are part of
    // the measured time.
    auto start = std::chrono::steady_clock::now();
    bool sent_all = false;
    std::thread sender([&] {
        unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return;
        }
        const char* data = nullptr;
        long n;
        while ((n = source(&data)) > 0) {
            if (!android::base::WriteFully(fd.get(), data, n)) return;
        }
        // sent_all is true only when the source returned exactly 0; a -1 or a failed write leaves
        // it false. It is read only after the join.
        sent_all = n == 0;
    });
    unique_fd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<char> buffer(chunk);
    size_t received = 0;
    bool sink_ok = true;
    ssize_t n;
    // Reading continues after the sink fails, without calling the sink again, so the sender can
    // finish its writes and reach the join.
    while ((n = read(peer.get(), buffer.data(), buffer.size())) > 0) {
        received += n;
        if (sink_ok) sink_ok = sink(buffer.data(), n);
    }
    sender.join();
    return sent_all && sink_ok ? megabytes_per_second(received, start) : 0;
}

// The source hands out the same buffer on every call, returning min(left, chunk) bytes. For
// example, a size of 10 MiB with a 4 MiB chunk gives 4, 4, 2 and then 0. The sink only counts
// bytes, and any total other than size gives 0.
double loopback_memory_copy(size_t size, size_t chunk) {
    // Bytes that are not all alike, so that nothing on the way can shortcut them.
    std::vector<char> bytes(chunk);
    uint32_t state = 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    size_t left = size;
    auto source = [&](const char** data) -> long {
        size_t n = std::min(left, bytes.size());
        *data = bytes.data();
        left -= n;
        return static_cast<long>(n);
    };
    size_t received = 0;
    auto sink = [&](const char*, size_t length) {
        received += length;
        return true;
    };
    double rate = loopback_copy(chunk, source, sink);
    return received == size ? rate : 0;
}

// The source returns read()'s result unchanged, so end of file gives 0 and an error gives -1, as
// CopySource expects. The target file is unlinked once the copy returns.
double loopback_file_copy(const std::string& from, const std::string& to, size_t chunk) {
    unique_fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    unique_fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (in.get() < 0 || out.get() < 0) return 0;
    std::vector<char> buffer(chunk);
    auto source = [&](const char** data) -> long {
        *data = buffer.data();
        return static_cast<long>(read(in.get(), buffer.data(), buffer.size()));
    };
    auto sink = [&](const char* data, size_t length) {
        return android::base::WriteFully(out.get(), data, length);
    };
    double rate = loopback_copy(chunk, source, sink);
    unlink(to.c_str());
    return rate;
}

// Rows are kept in the order they were added, and Print writes them in that order.
void RatioTable::Add(const std::string& name, double rate, const std::string& baseline,
                     double baseline_rate) {
    rows_.push_back(Row{name, rate, baseline, baseline_rate});
}

void RatioTable::Print() const {
    printf("\n%-30s %10s  %-30s %10s %8s\n", "measured", "MB/s", "against", "MB/s", "ratio");
    for (const Row& row : rows_) {
        // The ratio is a percentage; for example, 900 against 1200 prints 75%. A baseline of 0
        // prints 0% instead of dividing by zero.
        double ratio = row.baseline_rate > 0 ? 100.0 * row.rate / row.baseline_rate : 0;
        printf("%-30s %10.1f  %-30s %10.1f %7.0f%%\n", row.name.c_str(), row.rate,
               row.baseline.c_str(), row.baseline_rate, ratio);
    }
    fflush(stdout);
}
