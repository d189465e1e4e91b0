/*
 * Checks two process-wide client settings: the all-interfaces flag starts at zero, and once
 * adb_ignore_sigpipe has run, even twice, a write to a closed socket peer fails with EPIPE instead
 * of ending the process.
 */
#include "adb/client/command_line_globals.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(ListenAllInterfaces, StartsAtZero) {
    EXPECT_EQ(0, listen_all_interfaces);
}

TEST(IgnoreSigpipe, WriteToClosedPeerFailsInsteadOfEndingTheProcess) {
    // The test main already ignores SIGPIPE; start from the default again.
    signal(SIGPIPE, SIG_DFL);
    adb_ignore_sigpipe();
    adb_ignore_sigpipe();  // idempotent
    struct sigaction current;
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
    EXPECT_EQ(SIG_IGN, current.sa_handler);

    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    close(fds[1]);
    // Had SIGPIPE kept its default action, this write would end the whole test binary.
    EXPECT_EQ(-1, write(fds[0], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    close(fds[0]);
}
