// Starting the block server's process: a start whose program cannot run
// ends the child at once, without running anything of the parent's image.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "program_runner.h"
#include "sysdeps/process.h"

namespace {

std::string g_marker_path;

void write_marker() {
    android::base::WriteStringToFile("exit handlers ran", g_marker_path);
}

TEST(SpawnProcessTest, FailedStartEndsTheChildWithoutTheParentsExitHandlers) {
    TemporaryDir dir;
    g_marker_path = std::string(dir.path) + "/marker";
    const std::string out_path = std::string(dir.path) + "/out";
    atexit(write_marker);

    // Text waiting in this process's output buffer would be written a
    // second time by a child that ended through exit.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    dup2(out, STDOUT_FILENO);
    close(out);
    fputs("buffered in the parent", stdout);

    Process child = spawn_process(std::string(dir.path) + "/no-such-program", {"inc-server"}, {});
    ASSERT_TRUE(child);
    int status = wait_for_exit(child.pid());

    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(status, 127);
    EXPECT_FALSE(access(g_marker_path.c_str(), F_OK) == 0) << "the child ran the exit handlers";
    std::string written;
    android::base::ReadFileToString(out_path, &written);
    EXPECT_EQ(written, "buffered in the parent");
}

}  // namespace
