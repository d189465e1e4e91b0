// Faults injected by the simulated device during transfers: each ends the
// operation with its error line and a failed result, leaves no partial local
// file behind on pull, and the process (and its server) keeps running.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/file_sync_client.h"
#include "devsim/sync_options.h"
#include "sync_test_support.h"

using devsim::SyncFault;
using devsim::SyncFaultKind;

namespace {

// A fixed modification time for every local file written here.
constexpr int64_t kMtime = 1600000000;

class SyncFaultTest : public testing::Test {
  protected:
    // `version1` removes `sendrecv_v2` from the simulated device's features. The faults go into
    // the device's sync options. The returned device is owned by `environment_`.
    devsim::DeviceSimulator& StartDevice(std::vector<SyncFault> faults, bool version1 = false) {
        devsim::DeviceOptions options;
        if (version1) options.features = sync_features_without({"sendrecv_v2"});
        options.sync.faults = std::move(faults);
        return environment_.StartDevice(options);
    }

    std::string Local(const std::string& name) { return environment_.local_dir() + "/" + name; }

    // After a fault the server and a new connection still work.
    void ExpectStillWorking() {
        // A fresh file pushed by a new operation. `returned` shows the operation came back instead
        // of ending the process, and `result` shows the push succeeded.
        const std::string local = Local("after");
        write_local_file(local, "still here", kMtime);
        OperationResult push = run_operation([&] {
            return push_to_device({local.c_str()}, "/data/local/tmp/after", false,
                                  CompressionType::Any, false);
        });
        EXPECT_TRUE(push.returned);
        EXPECT_TRUE(push.result) << push.output;
    }

    SyncTestEnvironment environment_;
};

TEST_F(SyncFaultTest, FailInTheMiddleOfAPush) {
    // The fault fires while the device receives the data of this one path. 8 MiB of random content
    // (seed 1) is pushed once uncompressed and once with Zstd, and each attempt must fail.
    StartDevice({SyncFault{"/data/local/tmp/big", SyncFaultKind::kFailMidSend, "disk full", 2}});
    const std::string local = Local("big");
    write_local_file(local, random_content(8 << 20, 1), kMtime);
    for (CompressionType type : {CompressionType::None, CompressionType::Zstd}) {
        OperationResult push = run_operation([&] {
            return push_to_device({local.c_str()}, "/data/local/tmp/big", false, type, false);
        });
        ASSERT_TRUE(push.returned);
        EXPECT_FALSE(push.result);
        // Searches instead of comparing exactly, since other lines may come before or after the
        // error.
        EXPECT_NE(push.output.find("adb: error: failed to copy '" + local +
                                   "' to '/data/local/tmp/big': remote disk full\n"),
                  std::string::npos)
                << push.output;
    }
    ExpectStillWorking();
}

TEST_F(SyncFaultTest, DeferredFailureOfTheThirdOfFiveFiles) {
    // The refusal comes at DONE, so the host learns of it only from a later status. The message
    // must still name the third local file, `locals[2]`, and `/sdcard/f3`.
    StartDevice({SyncFault{"/sdcard/f3", SyncFaultKind::kFailAtDone, "no space left", 1}});
    std::vector<std::string> locals;
    for (int i = 1; i <= 5; ++i) {
        locals.push_back(Local("f" + std::to_string(i)));
        write_local_file(locals.back(), "content " + std::to_string(i), kMtime);
    }
    OperationResult push = run_operation([&] {
        std::vector<const char*> sources;
        for (const std::string& local : locals) sources.push_back(local.c_str());
        return push_to_device(sources, "/sdcard", false, CompressionType::Any, false);
    });
    ASSERT_TRUE(push.returned);
    EXPECT_FALSE(push.result);
    EXPECT_NE(push.output.find("adb: error: failed to copy '" + locals[2] +
                               "' to '/sdcard/f3': remote no space left\n"),
              std::string::npos)
            << push.output;
}

TEST_F(SyncFaultTest, ConnectionClosedInTheMiddleOfAPush) {
    // The connection is dropped partway through a 30 MiB uncompressed push.
    StartDevice({SyncFault{"/data/local/tmp/big", SyncFaultKind::kCloseMidSend, "", 2}});
    const std::string local = Local("big");
    write_local_file(local, random_content(30 << 20, 2), kMtime);
    OperationResult push = run_operation([&] {
        return push_to_device({local.c_str()}, "/data/local/tmp/big", false, CompressionType::None,
                              false);
    });
    ASSERT_TRUE(push.returned);
    EXPECT_FALSE(push.result);
    // Depending on when the close is noticed: while writing, or while reading statuses.
    const std::regex error(
            "(.*\n)?adb: error: (failed to copy '" + local +
            "' to '/data/local/tmp/big': no response: .*|failed to read copy response)\n(.*\n)*");
    EXPECT_TRUE(std::regex_match(push.output, error)) << push.output;
    ExpectStillWorking();
}

// One pull fault scenario. `name` also names the generated test, and `version1` runs it against a
// device without `sendrecv_v2`.
struct PullFaultCase {
    const char* name;
    SyncFaultKind kind;
    CompressionType compression;
    const char* error;  // null: the failure has no line of its own
    bool version1 = false;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const PullFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncPullFaultTest : public SyncFaultTest, public testing::WithParamInterface<PullFaultCase> {};

// The device holds 1 MiB of random content (seed 3). Every case must fail, print its error line
// when it has one, leave no local file, and leave the server usable.
TEST_P(SyncPullFaultTest, FailsAndLeavesNoPartialFile) {
    const PullFaultCase& c = GetParam();
    devsim::DeviceSimulator& device =
            StartDevice({SyncFault{"/sdcard/data.bin", c.kind, "permission denied", 2}}, c.version1);
    const std::string content = random_content(1 << 20, 3);
    ASSERT_EQ(device.files().WriteFile("/sdcard/data.bin", 0644, kMtime, content), 0);

    const std::string local = Local("data.bin");
    OperationResult pull = run_operation([&] {
        return pull_from_device({"/sdcard/data.bin"}, local.c_str(), false, c.compression,
                                nullptr);
    });
    ASSERT_TRUE(pull.returned);
    EXPECT_FALSE(pull.result);
    if (c.error != nullptr) {
        EXPECT_NE(pull.output.find(std::string("adb: error: ") + c.error + "\n"),
                  std::string::npos)
                << pull.output;
    }
    EXPECT_FALSE(local_path_exists(local));
    ExpectStillWorking();
}

// Oversized DATA (65537 against a maximum of 65536) is checked plain, compressed and in version 1.
// Truncated or trailing compressed data must fail decompression. Cases without an error line are
// checked only for the failed result and the missing file.
INSTANTIATE_TEST_SUITE_P(
        Cases, SyncPullFaultTest,
        testing::Values(
                PullFaultCase{"OversizedData", SyncFaultKind::kOversizedData,
                              CompressionType::None, "msg.data.size too large: 65537 (max 65536)"},
                PullFaultCase{"OversizedDataCompressed", SyncFaultKind::kOversizedData,
                              CompressionType::Zstd, "msg.data.size too large: 65537 (max 65536)"},
                PullFaultCase{"OversizedDataVersion1", SyncFaultKind::kOversizedData,
                              CompressionType::None, "msg.data.size too large: 65537 (max 65536)",
                              true},
                PullFaultCase{"ClosedMidTransferVersion1", SyncFaultKind::kCloseMidReceive,
                              CompressionType::None, nullptr, true},
                PullFaultCase{"TruncatedZstd", SyncFaultKind::kTruncatedCompressed,
                              CompressionType::Zstd, "decompress failed"},
                PullFaultCase{"TruncatedLZ4", SyncFaultKind::kTruncatedCompressed,
                              CompressionType::LZ4, "decompress failed"},
                PullFaultCase{"TruncatedBrotli", SyncFaultKind::kTruncatedCompressed,
                              CompressionType::Brotli, "decompress failed"},
                PullFaultCase{"TrailingBrotli", SyncFaultKind::kTrailingCompressed,
                              CompressionType::Brotli, "decompress failed"},
                PullFaultCase{"TrailingZstd", SyncFaultKind::kTrailingCompressed,
                              CompressionType::Zstd, "decompress failed"},
                PullFaultCase{"ClosedMidTransfer", SyncFaultKind::kCloseMidReceive,
                              CompressionType::None, nullptr},
                PullFaultCase{"Refused", SyncFaultKind::kFailReceive, CompressionType::None,
                              nullptr}),
        [](const testing::TestParamInfo<PullFaultCase>& info) { return info.param.name; });

TEST_F(SyncFaultTest, RefusedPullNamesTheFiles) {
    devsim::DeviceSimulator& device = StartDevice(
            {SyncFault{"/sdcard/secret", SyncFaultKind::kFailReceive, "permission denied", 0}});
    // The file exists on the device with mode 0600, but the pull is refused. The message names the
    // remote path first and the local one second, in the direction of the copy.
    ASSERT_EQ(device.files().WriteFile("/sdcard/secret", 0600, kMtime, "x"), 0);
    const std::string local = Local("secret");
    OperationResult pull = run_operation([&] {
        return pull_from_device({"/sdcard/secret"}, local.c_str(), false, CompressionType::None,
                                nullptr);
    });
    EXPECT_FALSE(pull.result);
    EXPECT_NE(pull.output.find("adb: error: failed to copy '/sdcard/secret' to '" + local +
                               "': remote permission denied\n"),
              std::string::npos)
            << pull.output;
    EXPECT_FALSE(local_path_exists(local));
}

}  // namespace
