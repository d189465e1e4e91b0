// The file-sync service's replies as a device sends them, read by the sync
// connection: stat and lstat records, directory listings, a pulled file (plain
// or compressed), a pulled tree (whose names become local paths), and the
// acknowledgements of pushed files. The first byte picks the device's sync
// features; the rest is the stream. Local files go to a fresh temporary
// folder that is removed afterwards.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "adb/client/captured_output.h"
#include "adb/client/file_sync_client.h"
#include "fuzz_support.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

FeatureList features_of(uint8_t bits) {
    static const char* const kFeatures[] = {"stat_v2",          "ls_v2",
                                            "sendrecv_v2",      "sendrecv_v2_brotli",
                                            "sendrecv_v2_lz4",  "sendrecv_v2_zstd",
                                            "sendrecv_v2_dry_run_send"};
    FeatureList features;
    for (size_t i = 0; i < sizeof(kFeatures) / sizeof(kFeatures[0]); ++i) {
        if (bits & (1u << i)) features.push_back(kFeatures[i]);
    }
    return features;
}

void run(uint8_t bits, const std::string& stream_bytes, const std::string& folder) {
    begin_command_line_output();
    FuzzStream stream(reinterpret_cast<const uint8_t*>(stream_bytes.data()), stream_bytes.size());
    SyncConnection sc(std::move(stream.ours), features_of(bits));
    const CompressionType compression = (bits & 0x80) ? CompressionType::Any
                                                      : CompressionType::None;

    struct stat st;
    device_stat_compat(sc, "/sdcard/f", &st);
    if (!sc.IsBroken()) device_lstat(sc, "/sdcard/f", &st);
    if (!sc.IsBroken()) {
        device_list_directory(sc, "/sdcard", [](uint32_t, uint64_t, uint64_t, const char* name) {
            if (name == nullptr) __builtin_trap();
        });
    }
    if (!sc.IsBroken()) {
        receive_one_file(sc, "/sdcard/f", folder + "/file", nullptr, 0, compression);
    }
    if (!sc.IsBroken()) pull_directory_tree(sc, "/sdcard/t", folder + "/tree", true, compression);
    if (!sc.IsBroken()) {
        sc.RecordFileSent(folder + "/a", "/sdcard/a");
        sc.RecordFileSent(folder + "/b", "/sdcard/b");
        sc.ReadAcknowledgements(true);
    }
    end_command_line_output();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFuzzInput || size == 0) return 0;
    fuzz_quiet_logging();
    fuzz_end_thread_on_fatal();
    char folder_template[] = "/tmp/vistle-fuzz-sync-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) abort();
    const std::string folder = folder_template;
    const uint8_t bits = data[0];
    const std::string stream_bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // A malformed reply may end the operation's thread, as it ends a command.
    fuzz_run_on_thread([&] { run(bits, stream_bytes, folder); });

    nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
