// The package manager's replies as the install commands read them, and the
// install options as they are split from the other arguments.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/install_modes.h"
#include "client/package_manager_client.h"

namespace {

// As the rows show, the reply must start with exactly "Success", case-sensitive and with no
// leading space. The id is read between the last "[" and the last "]", and only when that "]"
// comes after the "[": "Success [1] then [22]" gives 22. Empty or non-numeric brackets give -1,
// while a negative number passes through unchanged.
TEST(SessionIdTest, TakesTheNumberBetweenTheLastBrackets) {
    struct Case {
        const char* reply;
        int id;
    } cases[] = {
            {"Success: created install session [1234]\n", 1234},
            {"Success: created install session [7]", 7},
            {"Success [1] then [22]\n", 22},
            {"Success: [x] [5]", 5},
            {"Success\n", -1},
            {"Success", -1},
            {"Failure [5]\n", -1},
            {"success [5]", -1},
            {" Success [5]", -1},
            {"Success ]x[", -1},      // the last "]" comes before the last "["
            {"Success ]12[", -1},
            {"Success [12", -1},
            {"Success 12]", -1},
            {"Success []", -1},
            {"Success [abc]", -1},
            {"Success [-3]", -3},     // negative: the caller counts it as a failure
            {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_session_id(c.reply), c.id) << '"' << c.reply << '"';
    }
}

// Only the 7-byte prefix is compared, so "Successful" passes, while the 6-byte "Succes" and the
// empty string fail.
TEST(SessionIdTest, SuccessIsTheFirstSevenBytes) {
    EXPECT_TRUE(is_success_reply("Success"));
    EXPECT_TRUE(is_success_reply("Success: streamed 10 bytes\n"));
    EXPECT_TRUE(is_success_reply("Successful"));
    EXPECT_FALSE(is_success_reply("Succes"));
    EXPECT_FALSE(is_success_reply("Failure [INSTALL_FAILED_TEST]"));
    EXPECT_FALSE(is_success_reply(""));
}

// The writer sends the text in pieces, then closes; the reader gets at most
// size - 1 bytes and a terminating NUL.
std::string read_reply_of(const std::vector<std::string>& pieces, size_t size) {
    // fds[0] is the reading end and fds[1] the writing end.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Writing on its own thread lets the pieces arrive as separate writes while the reader is
    // already reading.
    std::thread writer([&] {
        for (const std::string& piece : pieces) {
            if (write(fds[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                break;
            }
        }
        // Closing the writing end gives the reader end-of-stream, which is what ends its read
        // loop.
        close(fds[1]);
    });
    // The buffer is pre-filled with 'x', so a NUL at buffer[length] can only come from
    // read_service_reply.
    std::vector<char> buffer(size, 'x');
    size_t length = read_service_reply(fds[0], buffer.data(), buffer.size());
    // The writer is joined before the reading end is closed.
    writer.join();
    close(fds[0]);
    // This index is valid only because the returned length is at most size - 1.
    EXPECT_EQ(buffer[length], '\0');
    return std::string(buffer.data(), length);
}

// Pieces split mid-word come back joined. With no pieces, the immediate end-of-stream gives an
// empty string.
TEST(ServiceReplyTest, ReadsUntilTheStreamEnds) {
    EXPECT_EQ(read_reply_of({"Succ", "ess: created ", "install session [3]\n"}, 1024),
              "Success: created install session [3]\n");
    EXPECT_EQ(read_reply_of({}, 1024), "");
}

// A 3000-byte reply into kServiceReplyBufferSize keeps 1023 bytes, which ties that constant to
// 1024. With a 4-byte buffer, "abcdef" keeps "abc".
TEST(ServiceReplyTest, StopsOneByteShortOfTheBuffer) {
    std::string long_reply(3000, 'a');
    EXPECT_EQ(read_reply_of({long_reply}, kServiceReplyBufferSize), std::string(1023, 'a'));
    EXPECT_EQ(read_reply_of({"abcdef"}, 4), "abc");
}

// Between streaming options, and between incremental options, the last one wins. Matching is
// case-sensitive. Enabling accepts only --incr through --incremental, so "--inc", "--incx" and
// "--incrementals" stay among the remaining words. Disabling accepts "--no-incr" and
// "--no-incremental" but not "--no-inc". Every word that is kept, "install" included, keeps its
// order.
TEST(InstallOptionsTest, SplitsTheMethodOptions) {
    struct Case {
        std::vector<std::string> args;
        PackageInstallMode mode;
        IncrementalChoice incremental;
        bool wait;
        std::vector<std::string> remaining;
    } cases[] = {
            {{"install", "-r", "a.apk"}, PackageInstallMode::Default, IncrementalChoice::None,
             false, {"install", "-r", "a.apk"}},
            {{"install", "--streaming", "a.apk"}, PackageInstallMode::Stream,
             IncrementalChoice::None, false, {"install", "a.apk"}},
            {{"--streaming", "--no-streaming"}, PackageInstallMode::Push, IncrementalChoice::None,
             false, {}},
            {{"--no-streaming", "--streaming"}, PackageInstallMode::Stream,
             IncrementalChoice::None, false, {}},
            {{"--incr"}, PackageInstallMode::Default, IncrementalChoice::Enable, false, {}},
            {{"--increm"}, PackageInstallMode::Default, IncrementalChoice::Enable, false, {}},
            {{"--incremental"}, PackageInstallMode::Default, IncrementalChoice::Enable, false, {}},
            {{"--inc"}, PackageInstallMode::Default, IncrementalChoice::None, false, {"--inc"}},
            {{"--incrementals"}, PackageInstallMode::Default, IncrementalChoice::None, false,
             {"--incrementals"}},
            {{"--incx"}, PackageInstallMode::Default, IncrementalChoice::None, false, {"--incx"}},
            {{"--no-incr"}, PackageInstallMode::Default, IncrementalChoice::Disable, false, {}},
            {{"--no-incremental"}, PackageInstallMode::Default, IncrementalChoice::Disable, false,
             {}},
            {{"--no-inc"}, PackageInstallMode::Default, IncrementalChoice::None, false,
             {"--no-inc"}},
            {{"--incr", "--no-incremental"}, PackageInstallMode::Default,
             IncrementalChoice::Disable, false, {}},
            {{"--no-incr", "--incremental"}, PackageInstallMode::Default,
             IncrementalChoice::Enable, false, {}},
            {{"-t", "--wait", "x.apk"}, PackageInstallMode::Default, IncrementalChoice::None, true,
             {"-t", "x.apk"}},
            {{"--waiting"}, PackageInstallMode::Default, IncrementalChoice::None, false,
             {"--waiting"}},
            {{"--Streaming"}, PackageInstallMode::Default, IncrementalChoice::None, false,
             {"--Streaming"}},
    };
    for (const Case& c : cases) {
        InstallOptions options = split_install_options(c.args);
        // The failure message names only the first argument, which several rows share, so it
        // narrows the row down without always identifying it.
        std::string name = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(options.mode, c.mode) << name;
        EXPECT_EQ(options.incremental, c.incremental) << name;
        EXPECT_EQ(options.wait, c.wait) << name;
        EXPECT_EQ(options.remaining, c.remaining) << name;
    }
}

// Between --fastdeploy and --no-fastdeploy the last one wins. The three agent options are removed,
// while an unknown word such as "--agent" is kept.
TEST(InstallOptionsTest, SplitsTheFastDeployOptions) {
    FastDeployOptions options = split_fast_deploy_options(
            {"install", "--fastdeploy", "--force-agent", "-r", "--date-check-agent",
             "--version-check-agent", "a.apk"});
    EXPECT_TRUE(options.fast_deploy);
    EXPECT_EQ(options.remaining, (std::vector<std::string>{"install", "-r", "a.apk"}));

    options = split_fast_deploy_options({"--fastdeploy", "--no-fastdeploy", "--agent"});
    EXPECT_FALSE(options.fast_deploy);
    EXPECT_EQ(options.remaining, (std::vector<std::string>{"--agent"}));
}

}  // namespace
