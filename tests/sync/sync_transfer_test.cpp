// "push" then "pull" command lines of single files through the in-process
// server to the simulated device, for each compression and with the device's
// features turned down: the bytes come back identical, the device stored
// them, and the device saw the records that each case calls for.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/sync_options.h"
#include "sync_test_support.h"

namespace {

// Modification time written to every local source; the device must store it and report it in the
// DONE record.
constexpr int64_t kMtime = 1700000000;

// One parameter set: the features left out shape the device, options follow "push" or "pull", and
// stat_v2 says which stat record comes first.
struct TransferCase {
    const char* name;
    std::vector<std::string> features_left_out;
    std::vector<std::string> options;  // the compression words of both command lines
    const char* push_flags;  // the SND2 flags the device must see; null: version 1
    const char* pull_flags;  // the RCV2 flags; null: version 1
    bool stat_v2;
};

// Defaults pushes with flags 0x4 and pulls with 0x0 when no -z word is given; without sendrecv_v2
// both directions fall back to version 1, and without stat_v2 the first record is STAT instead of
// STA2.
const TransferCase kCases[] = {
        {"None", {}, {"-z", "none"}, "0x0", "0x0", true},
        {"Brotli", {}, {"-z", "brotli"}, "0x1", "0x1", true},
        {"LZ4", {}, {"-z", "lz4"}, "0x2", "0x2", true},
        {"Zstd", {}, {"-z", "zstd"}, "0x4", "0x4", true},
        {"Defaults", {}, {}, "0x4", "0x0", true},
        {"NoSendRecvV2", {"sendrecv_v2"}, {}, nullptr, nullptr, true},
        {"NoStatV2", {"stat_v2"}, {"-z", "lz4"}, "0x2", "0x2", false},
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncTransferTest : public testing::TestWithParam<TransferCase> {
  protected:
    SyncTestEnvironment environment_;
};

// The records of one DATA-carrying send as the device logged them.
struct SendRecords {
    std::string request;
    std::vector<size_t> data_sizes;
    std::string done;
};

// Consumes the request line at *index, then every following line that begins with "DATA ", parsing
// the number after those five characters, then one more line as the done record if any remains;
// *index is left after the last line used, and log.at throws when no request line is left.
SendRecords parse_send(const std::vector<std::string>& log, size_t* index) {
    SendRecords records;
    records.request = log.at((*index)++);
    while (*index < log.size() && log[*index].rfind("DATA ", 0) == 0) {
        records.data_sizes.push_back(std::stoul(log[(*index)++].substr(5)));
    }
    if (*index < log.size()) records.done = log[(*index)++];
    return records;
}

TEST_P(SyncTransferTest, PushThenPullGivesTheSameBytes) {
    const TransferCase& c = GetParam();
    devsim::DeviceOptions options;
    options.features = sync_features_without(c.features_left_out);
    devsim::DeviceSimulator& device = environment_.StartDevice(options);

    // Sizes straddle the 65536-byte chunk: 0 and 1 fit one record, 65536 is one full chunk, 65537
    // needs a second, and 30 MiB gives 480 full chunks; the seed is the size so each file has its
    // own content.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{30} << 20}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string content = random_content(size, static_cast<uint32_t>(size));
        const std::string local = environment_.local_dir() + "/f" + std::to_string(size);
        const std::string remote = "/data/local/tmp/f" + std::to_string(size);
        write_local_file(local, content, kMtime);

        size_t mark = sync_log_mark(device);
        std::vector<std::string> words = {"push"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {local, remote});
        CommandResult push = run_adb(words);
        ASSERT_TRUE(push.returned);
        EXPECT_EQ(push.code, 0) << push.output;
        // The throughput part of the summary line is optional, since only the count text is fixed.
        const std::regex rate_line(local + R"(: 1 file pushed, 0 skipped\.( [0-9.]+ MB/s \([0-9]+ bytes in [0-9.]+s\))?\n)");
        EXPECT_TRUE(std::regex_match(push.output, rate_line)) << push.output;

        std::string stored;
        ASSERT_EQ(device.files().ReadFile(remote, &stored), 0);
        EXPECT_TRUE(stored == content) << "the device stored other bytes";
        devsim::FileInfo info;
        ASSERT_EQ(device.files().Stat(remote, false, &info), 0);
        EXPECT_EQ(info.mode, 0100644U);
        EXPECT_EQ(info.mtime, kMtime);

        // The records the device saw for the push.
        std::vector<std::string> log = sync_log_since(device, mark);
        size_t index = 0;
        EXPECT_EQ(log.at(index++), (c.stat_v2 ? "STA2 " : "STAT ") + remote);
        SendRecords sent = parse_send(log, &index);
        // Files of at most 65535 bytes are expected as a version-1 SEND with a single DATA record
        // in every case, even size 0; 33188 is mode 0100644 in decimal.
        if (size <= 65535) {
            EXPECT_EQ(sent.request, "SEND " + remote + ",33188");
            EXPECT_EQ(sent.data_sizes, std::vector<size_t>{size});
        } else if (c.push_flags == nullptr) {
            EXPECT_EQ(sent.request, "SEND " + remote + ",33188");
            std::vector<size_t> expected;
            // Version 1 splits into full 65536-byte records and a remainder, e.g. 65537 gives
            // {65536, 1}.
            for (size_t left = size; left > 0; left -= std::min<size_t>(left, 65536)) {
                expected.push_back(std::min<size_t>(left, 65536));
            }
            EXPECT_EQ(sent.data_sizes, expected);
        } else {
            EXPECT_EQ(sent.request, "SND2 " + remote + " mode=0100644 flags=" + c.push_flags);
            EXPECT_FALSE(sent.data_sizes.empty());
            for (size_t data_size : sent.data_sizes) EXPECT_LE(data_size, 65536U);
            // Only uncompressed version-2 data has a predictable record count, ceil(size / 65536):
            // 65536 gives 1 and 65537 gives 2.
            if (std::string(c.push_flags) == "0x0") {
                EXPECT_EQ(sent.data_sizes.size(), (size + 65535) / 65536);
            }
        }
        EXPECT_EQ(sent.done, "DONE " + std::to_string(kMtime));
        EXPECT_EQ(log.at(index++), "QUIT");
        // No records may follow the QUIT.
        EXPECT_EQ(index, log.size());

        const std::string back = local + ".back";
        mark = sync_log_mark(device);
        words = {"pull"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {remote, back});
        CommandResult pull = run_adb(words);
        ASSERT_TRUE(pull.returned);
        EXPECT_EQ(pull.code, 0) << pull.output;
        EXPECT_TRUE(read_local_file(back) == content) << "pulled other bytes";

        log = sync_log_since(device, mark);
        // A pull of one file is exactly the stat, the receive request and QUIT.
        ASSERT_EQ(log.size(), 3U);
        EXPECT_EQ(log[0], (c.stat_v2 ? "STA2 " : "STAT ") + remote);
        if (c.pull_flags == nullptr) {
            EXPECT_EQ(log[1], "RECV " + remote);
        } else {
            EXPECT_EQ(log[1], "RCV2 " + remote + " flags=" + c.pull_flags);
        }
        EXPECT_EQ(log[2], "QUIT");
    }
}

// Each instance is named after its case, e.g.
// Cases/SyncTransferTest.PushThenPullGivesTheSameBytes/Zstd.
INSTANTIATE_TEST_SUITE_P(Cases, SyncTransferTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TransferCase>& info) {
                             return info.param.name;
                         });

}  // namespace
