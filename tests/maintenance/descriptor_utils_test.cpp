// The descriptor helpers of the maintenance commands and the block server's
// command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "client/descriptor_utils.h"
#include "support/temp_home.h"

namespace {

// Reads the descriptor flags; FD_CLOEXEC set means the descriptor is closed across exec.
bool close_on_exec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(DescriptorUtilsTest, OpenAndCreateAreCloseOnExec) {
    TempHome home;
    std::string path = home.path() + "/f";
    // With umask 022 the requested 0640 passes unchanged, so the mode check below tests the mode
    // given to the helper.
    umask(022);
    int created = create_cloexec(path.c_str(), 0640);
    ASSERT_GE(created, 0);
    EXPECT_TRUE(close_on_exec(created));
    struct stat st;
    ASSERT_EQ(fstat(created, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The 1024 zero bytes are confirmed by reading the file back.
    write_zeros(1024, created);
    close(created);

    std::string content;
    ASSERT_TRUE(android::base::ReadFileToString(path, &content));
    EXPECT_EQ(content, std::string(1024, '\0'));

    int opened = open_cloexec(path.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    EXPECT_TRUE(close_on_exec(opened));
    close(opened);
    EXPECT_EQ(open_cloexec((home.path() + "/missing").c_str(), O_RDONLY), -1);
}

TEST(DescriptorUtilsTest, OpenDescriptorsAboveTwo) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(close_on_exec(fds[0]));
    set_close_on_exec(fds[0]);
    EXPECT_TRUE(close_on_exec(fds[0]));
    // Setting the flag a second time leaves it set.
    set_close_on_exec(fds[0]);
    EXPECT_TRUE(close_on_exec(fds[0]));

    EXPECT_TRUE(is_open_descriptor(fds[0]));
    // Registering returns the same descriptor number.
    EXPECT_EQ(adb_register_socket(fds[0]), fds[0]);
    // Only descriptors above 2 are reported open; 0 to 2 report not open whatever their real
    // state.
    for (int standard : {0, 1, 2}) EXPECT_FALSE(is_open_descriptor(standard));
    close(fds[0]);
    close(fds[1]);
    // A closed descriptor and -1 both report not open.
    EXPECT_FALSE(is_open_descriptor(fds[0]));
    EXPECT_FALSE(is_open_descriptor(-1));
}

}  // namespace
