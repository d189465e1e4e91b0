// The block server's wait for the device, with the wait shortened: silence
// only ends the serving once the device reported that serving is complete.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "apk_fixture.h"
#include "block_wire.h"
#include "client/incremental_server.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

TEST(ServerTimeoutTest, SilenceEndsServingOnlyAfterServingComplete) {
    TemporaryDir dir;
    const std::string path = std::string(dir.path) + "/three.bin";
    const std::string data = random_bytes(3 * 4096, 12);
    write_file(path, data);

    // The server's messages go to standard error: read them from a pipe.
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    unique_fd error_reader(errors[0]);
    unique_fd saved_stderr(dup(STDERR_FILENO));
    ASSERT_EQ(dup2(errors[1], STDERR_FILENO), STDERR_FILENO);
    close(errors[1]);

    int connection[2], output[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output), 0);
    unique_fd device(connection[0]);
    unique_fd output_reader(output[0]);

    std::vector<incremental::File> files;
    files.emplace_back(path, 0, static_cast<int64_t>(data.size()),
                       unique_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0, unique_fd());
    incremental::IncrementalServer server(unique_fd(connection[1]), unique_fd(output[1]),
                                          std::move(files), 20ms);
    std::future<bool> served = std::async(std::launch::async, [&] { return server.Run(); });

    std::string handshake;
    EXPECT_TRUE(read_exactly(device.get(), 4, &handshake));
    EXPECT_EQ(handshake, "OKAY");
    const std::string timed_out = "Timed out waiting for data from device.\n";
    std::string messages = read_until(error_reader.get(), timed_out + timed_out);

    // Still serving after the time-outs.
    std::string request = block_request(1, 0, 0);
    ASSERT_TRUE(android::base::WriteFully(device, request.data(), request.size()));
    bool ok = false;
    EXPECT_EQ(record_names(read_chunk(device.get(), &ok)), std::vector<std::string>{"data 0:0"});
    EXPECT_EQ(record_names(read_chunk(device.get(), &ok)),
              (std::vector<std::string>{"data 0:1", "data 0:2", "end"}));

    std::string complete = block_request(0, 0, 0) + "bye";
    ASSERT_TRUE(android::base::WriteFully(device, complete.data(), complete.size()));
    ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(served.get());

    dup2(saved_stderr.get(), STDERR_FILENO);
    EXPECT_EQ(messages.substr(0, 2 * timed_out.size()), timed_out + timed_out);
    // What the device wrote besides requests reaches the output, also when
    // the time-out ends the serving.
    EXPECT_EQ(read_until(output_reader.get(), "bye"), "bye");
}

}  // namespace
