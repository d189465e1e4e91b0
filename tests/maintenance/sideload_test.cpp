// "sideload" and "rescue": the device asks for 64 KiB blocks by number and
// checks each one; a device too old for that takes the whole file at once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maintenance_test_support.h"
#include "support/thread_ending.h"

namespace {

// 65537 is one full 64 KiB block plus one byte, so block 1 holds a single byte and block 2 starts
// past the end.
constexpr size_t kPackageSize = 65537;

// StartWithRequests writes the package locally and gives the same bytes to the device; Serving and
// Total build the progress lines the command prints.
class SideloadTest : public MaintenanceTest {
  protected:
    // A device that asks for these blocks of a 65537-byte package.
    void StartWithRequests(std::vector<std::string> requests,
                           std::vector<std::string> refused = {}) {
        package_ = random_content(kPackageSize, 5);
        path_ = environment_.local_dir() + "/ota.zip";
        write_local_file(path_, package_, 1600000000);
        devsim::DeviceOptions options;
        options.maintenance.sideload_requests = std::move(requests);
        options.maintenance.package = package_;
        // Each entry names a service prefix that the device refuses to open.
        options.refused_services = std::move(refused);
        Start(options);
    }
    std::string Serving(int percent) {
        // One progress line; the leading carriage return overwrites the previous line.
        return "\rserving: '" + path_ + "'  (~" + std::to_string(percent) + "%)    ";
    }
    std::string Total(const char* ratio) {
        // The closing ratio line, padded with spaces as wide as the path plus ten.
        return std::string("\rTotal xfer: ") + ratio + "x" + std::string(path_.size() + 10, ' ') +
               "\n";
    }

    std::string package_;
    std::string path_;
};

// Block requests are eight-character decimal numbers, and "DONEDONE" ends the exchange.
TEST_F(SideloadTest, ServesTheBlocksTheDeviceAsksFor) {
    StartWithRequests({"00000000", "00000001", "DONEDONE"});

    CommandResult result = Run({"sideload", path_});

    // The service carries the package size and the block size: 65537 and 65536.
    EXPECT_EQ(Services(), std::vector<std::string>{"sideload-host:65537:65536"});
    EXPECT_EQ(Maintenance({"block 0 ok", "block 1 ok", "sent DONEDONE"}),
              (std::vector<std::string>{"block 0 ok", "block 1 ok", "sent DONEDONE"}));
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, Serving(46) + Serving(47) + Total("1.00"));
}

TEST_F(SideloadTest, RepeatedBlocksAreReadAgain) {
    StartWithRequests({"00000001", "00000000", "00000001", "DONEDONE"});
    CommandResult result = Run({"sideload", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(Maintenance({"block 1 ok", "block 0 ok", "block 1 ok", "sent DONEDONE"}).size(), 4u);
    // 1, 65537 and 65538 bytes served: 0%, 47%, 47% (printed once).
    EXPECT_EQ(result.output, Serving(0) + Serving(47) + Total("1.00"));
}

// Block 2 starts at 2 * 65536 = 131072, beyond the 65537-byte package. The host reports it, closes
// the connection and exits with 1.
TEST_F(SideloadTest, ABlockPastTheEndFails) {
    StartWithRequests({"00000000", "00000002"});
    CommandResult result = Run({"sideload", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output,
              Serving(46) + "adb: failed to read block 2 at offset 131072, past end 65537\n");
    EXPECT_EQ(Maintenance({"block 0 ok", "asked for block 2 past the end",
                           "host closed after block 2"}),
              (std::vector<std::string>{"block 0 ok", "asked for block 2 past the end",
                                        "host closed after block 2"}));
}

TEST_F(SideloadTest, ANegativeBlockIsRefusedAsPastTheEnd) {
    // "-0000001" reads as block -1 at offset -1 * 65536 = -65536, and it is reported through the
    // same past-the-end message.
    StartWithRequests({"-0000001"});
    CommandResult result = Run({"sideload", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output, "adb: failed to read block -1 at offset -65536, past end 65537\n");
}

TEST_F(SideloadTest, FailFailIsAFailure) {
    // Only block 1 (one byte) is served before FAILFAIL: 1 / 65537 prints 0.00x, and the exit code
    // is 1.
    StartWithRequests({"00000001", "FAILFAIL"});
    CommandResult result = Run({"sideload", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output, Serving(0) + Total("0.00"));
}

// With a zero-byte package no block can be asked for. The output is the 0.00x line alone, with no
// serving line.
TEST_F(SideloadTest, AnEmptyPackageDividesByOne) {
    devsim::DeviceOptions options;
    options.maintenance.sideload_requests = {"DONEDONE"};
    Start(options);
    std::string path = environment_.local_dir() + "/empty.zip";
    write_local_file(path, "", 1600000000);

    CommandResult result = Run({"sideload", path});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output,
              "\rTotal xfer: 0.00x" + std::string(path.size() + 10, ' ') + "\n");
    EXPECT_EQ(Services(), std::vector<std::string>{"sideload-host:0:65536"});
}

TEST_F(SideloadTest, OldDevicesTakeTheWholeFile) {
    // The device refuses "sideload-host:", so the command falls back to "sideload:<size>", which
    // sends the whole file at once.
    StartWithRequests({}, {"sideload-host:"});
    CommandResult result = Run({"sideload", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(Services(),
              (std::vector<std::string>{"sideload-host:65537:65536", "sideload:65537"}));
    std::string digest = devsim::Sha256Hex(package_);
    // The device logs the byte count and SHA-256 of what it received; matching the package's
    // digest shows the file arrived intact.
    EXPECT_EQ(Maintenance({"sideload received 65537 bytes sha256=" + digest + " ok"}).size(), 1u);
    EXPECT_EQ(result.output.rfind("adb: sideload connection failed: ", 0), 0u) << result.output;
    // On this path the progress lines say "sending" instead of "serving", and they end at 100%.
    EXPECT_NE(result.output.find("\nadb: trying pre-KitKat sideload method...\n"
                                 "sending: '" + path_ + "'  100%    \r"
                                 "sending: '" + path_ + "'  100%    \r\n"),
              std::string::npos)
            << result.output;
}

// The device compares what it receives with its own package; ten 'x' bytes differ, and the
// device's error response comes back with exit code 1.
TEST_F(SideloadTest, OldDevicesReportARejectedFile) {
    StartWithRequests({}, {"sideload-host:"});
    std::string other = environment_.local_dir() + "/other.zip";
    write_local_file(other, std::string(10, 'x'), 1600000000);
    CommandResult result = Run({"sideload", other});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.output.find("adb: error response: package differs\n"), std::string::npos)
            << result.output;
}

TEST_F(SideloadTest, RescueInstallNeverFallsBack) {
    // When rescue-install is refused, only one service is opened and no older method is tried.
    StartWithRequests({}, {"rescue-install:"});
    CommandResult result = Run({"rescue", "install", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(Services(), std::vector<std::string>{"rescue-install:65537:65536"});
    EXPECT_EQ(result.output.find("pre-KitKat"), std::string::npos) << result.output;
}

TEST_F(SideloadTest, RescueInstallServesBlocks) {
    StartWithRequests({"00000001", "DONEDONE"});
    CommandResult result = Run({"rescue", "install", path_});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(Services(), std::vector<std::string>{"rescue-install:65537:65536"});
}

// The stat fails before any service is opened, so the device sees nothing.
TEST_F(SideloadTest, MissingPackageIsReported) {
    StartWithRequests({"DONEDONE"});
    std::string gone = environment_.local_dir() + "/gone.zip";
    CommandResult result = Run({"sideload", gone});
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output, "adb: failed to stat file " + gone + ": No such file or directory\n");
    EXPECT_TRUE(Services().empty());
}

TEST_F(SideloadTest, RescueGetpropAndWipe) {
    devsim::DeviceOptions options;
    options.maintenance.rescue_properties = {{"ro.build.id", "ABC"}, {"ro.x", "1"}};
    Start(options);

    // An empty name lists every property as "[name]: [value]"; a name prints just the value.
    CommandResult all = Run({"rescue", "getprop"});
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.output, "[ro.build.id]: [ABC]\n[ro.x]: [1]\n");
    CommandResult one = Run({"rescue", "getprop", "ro.build.id"});
    EXPECT_EQ(one.output, "ABC\n");
    CommandResult wipe = Run({"rescue", "wipe", "userdata"});
    EXPECT_EQ(wipe.code, 0);
    EXPECT_EQ(Services(), (std::vector<std::string>{"rescue-getprop:", "rescue-getprop:ro.build.id",
                                                    "rescue-wipe:userdata:8"}));
}

TEST_F(SideloadTest, RescueWipeAnswers) {
    struct Case {
        const char* answer;
        int code;
        const char* output;
    } cases[] = {
            {"DONEDONE", 0, ""},
            {"FAILFAIL", 1, "adb_commandline failed"},  // the entry's text for a silent failure
            {"WHATEVER", 1, "adb: got unexpected message from rescue wipe WHATEVER\n"},
            {"DONE", 1, "adb: failed to read wipe result: Success\n"},
    };
    // Start replaces the device on each pass, so every answer meets a fresh device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        devsim::DeviceOptions options;
        options.maintenance.wipe_answer = c.answer;
        Start(options);
        CommandResult result = Run({"rescue", "wipe", "userdata"});
        ASSERT_TRUE(result.returned);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.output, c.output);
    }
}

// A usage error ends the command line's thread instead of returning, so `returned` is false and
// `output` holds just the message. The macro skips the test where the support can't end a thread.
TEST_F(SideloadTest, UsageErrorsEndTheCommandLine) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    Start();
    struct Case {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
            {{"sideload"}, "sideload requires an argument"},
            {{"sideload", "a", "b"}, "sideload requires an argument"},
            {{"rescue"}, "rescue requires at least one argument"},
            {{"rescue", "getprop", "a", "b"}, "invalid rescue getprop arguments"},
            {{"rescue", "install"}, "rescue install requires two arguments"},
            {{"rescue", "wipe"}, "invalid rescue wipe arguments"},
            {{"rescue", "wipe", "cache"}, "invalid rescue wipe arguments"},
            {{"rescue", "reboot"}, "invalid rescue argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CommandResult result = Run(c.words);
        EXPECT_FALSE(result.returned);
        EXPECT_EQ(result.output, c.message);
    }
    // None of the malformed command lines opens a service.
    EXPECT_TRUE(Services().empty());
}

}  // namespace
