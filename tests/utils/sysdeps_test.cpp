/*
 * Tests the platform layer beneath the client: mapping errno numbers received over the wire to
 * host values, with a table whose order and names are pinned; optional environment lookups; TCP
 * keepalive socket options; and spawn_process with its Process handle. The spawn tests run real
 * /bin/sh children and read back through pipes what they print, which descriptors reach them,
 * their argument vector and how they end.
 */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/sysdeps/env.h"
#include "adb/sysdeps/errno.h"
#include "adb/sysdeps/network.h"
#include "adb/sysdeps/process.h"
#include "scoped_env.h"
#include "support/child_state.h"
#include "support/thread_ending.h"

using android::base::unique_fd;

namespace {

// Starts at -1 so that a failed getsockopt, already reported by the EXPECT, returns a value no
// test expects.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(0, getsockopt(fd, level, name, &value, &length));
    return value;
}

// Everything the read end delivers until every writer has closed it.
std::string drain(int fd) {
    // Returns only at end of file, which comes once every write end, the parent's and the child's,
    // is closed; reads interrupted by a signal are retried.
    std::string all;
    char buf[256];
    ssize_t n;
    while ((n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)))) > 0) {
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

// Blocks until the child ends and returns its raw status for the WIF* macros.
int wait_status(Process& process) {
    int status = -1;
    EXPECT_EQ(process.pid(), TEMP_FAILURE_RETRY(waitpid(process.pid(), &status, 0)));
    return status;
}

}  // namespace

struct WireCase {
    int wire;
    int host;
};

class WireErrnoToHost : public testing::TestWithParam<WireCase> {};

TEST_P(WireErrnoToHost, MapsToThePlatformConstant) {
    EXPECT_EQ(GetParam().host, wire_errno_to_host(GetParam().wire));
}

// Every listed errno maps to its host constant; numbers outside the table, including 0, negatives
// and 62, fall back to EIO.
INSTANTIATE_TEST_SUITE_P(
        Table, WireErrnoToHost,
        testing::Values(WireCase{13, EACCES}, WireCase{17, EEXIST}, WireCase{14, EFAULT},
                        WireCase{27, EFBIG}, WireCase{4, EINTR}, WireCase{22, EINVAL},
                        WireCase{5, EIO}, WireCase{21, EISDIR}, WireCase{40, ELOOP},
                        WireCase{24, EMFILE}, WireCase{36, ENAMETOOLONG}, WireCase{23, ENFILE},
                        WireCase{2, ENOENT}, WireCase{12, ENOMEM}, WireCase{28, ENOSPC},
                        WireCase{20, ENOTDIR}, WireCase{75, EOVERFLOW}, WireCase{1, EPERM},
                        WireCase{30, EROFS}, WireCase{26, ETXTBSY},
                        // Not in the table: EIO.
                        WireCase{99, EIO}, WireCase{0, EIO}, WireCase{-1, EIO},
                        WireCase{62, EIO}),
        [](const testing::TestParamInfo<WireCase>& info) {
            // Test names may hold only letters, digits and underscores, so -1 becomes WireMinus1
            // and 13 becomes Wire13.
            int wire = info.param.wire;
            return (wire < 0 ? "WireMinus" : "Wire") + std::to_string(wire < 0 ? -wire : wire);
        });

TEST(WireErrnoToHostLog, UnknownNumberIsLogged) {
    std::string log;
    int result = 0;
    // An unknown number logs one line yet does not end the thread, and still gives EIO.
    EXPECT_FALSE(ends_calling_thread([&] { result = wire_errno_to_host(99); }, &log));
    EXPECT_EQ(EIO, result);
    EXPECT_EQ("failed to convert errno 99 from wire\n", log);
}

TEST(ErrnoTable, RowsInOrderWithTheirNames) {
    const char* names[] = {"EACCES", "EEXIST",  "EFAULT", "EFBIG",  "EINTR",
                           "EINVAL", "EIO",     "EISDIR", "ELOOP",  "EMFILE",
                           "ENAMETOOLONG", "ENFILE", "ENOENT", "ENOMEM", "ENOSPC",
                           "ENOTDIR", "EOVERFLOW", "EPERM", "EROFS", "ETXTBSY"};
    // Pins the table length to the twenty names, so a row added or dropped fails here before the
    // loop compares names.
    ASSERT_EQ(kErrnoTableSize, sizeof(names) / sizeof(names[0]));
    for (size_t i = 0; i < kErrnoTableSize; ++i) {
        EXPECT_STREQ(names[i], errno_table[i].name);
        // On Linux the device numbering is the platform's own.
        EXPECT_EQ(errno_table[i].wire_value, errno_table[i].host_value) << names[i];
    }
}

TEST(GetenvOptional, SetEmptyAndMissing) {
    ScopedEnv set("VISTLE_TEST_VALUE", "value");
    ScopedEnv empty("VISTLE_TEST_EMPTY", "");
    ScopedEnv missing("VISTLE_TEST_MISSING", std::nullopt);
    EXPECT_EQ(std::optional<std::string>("value"), getenv_optional("VISTLE_TEST_VALUE"));
    EXPECT_EQ(std::optional<std::string>(""), getenv_optional("VISTLE_TEST_EMPTY"));
    EXPECT_EQ(std::nullopt, getenv_optional("VISTLE_TEST_MISSING"));
    // An empty variable name counts as missing rather than as an error.
    EXPECT_EQ(std::nullopt, getenv_optional(""));
}

TEST(SetTcpKeepalive, PositiveIntervalSetsEveryOption) {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(fd.get(), 0);
    // An interval of 5 sets both idle time and probe interval to 5 and a probe count of 10 that
    // does not follow the interval.
    ASSERT_TRUE(set_tcp_keepalive(fd.get(), 5));
    EXPECT_EQ(1, int_option(fd.get(), SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(5, int_option(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(5, int_option(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(10, int_option(fd.get(), IPPROTO_TCP, TCP_KEEPCNT));
}

TEST(SetTcpKeepalive, ZeroOrNegativeSwitchesOffAndSetsNothingElse) {
    for (int interval : {0, -3}) {
        unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(fd.get(), 0);
        // Sets known values of 7 first, so the checks below can show that switching off leaves the
        // TCP-level options as they were.
        ASSERT_TRUE(set_tcp_keepalive(fd.get(), 7));
        ASSERT_TRUE(set_tcp_keepalive(fd.get(), interval));
        EXPECT_EQ(0, int_option(fd.get(), SOL_SOCKET, SO_KEEPALIVE)) << interval;
        EXPECT_EQ(7, int_option(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE)) << interval;
        EXPECT_EQ(7, int_option(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL)) << interval;
        EXPECT_EQ(10, int_option(fd.get(), IPPROTO_TCP, TCP_KEEPCNT)) << interval;
    }
}

TEST(SetTcpKeepalive, NotASocketFails) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // A pipe rejects even the socket-level option, so switching off fails as well as switching on.
    EXPECT_FALSE(set_tcp_keepalive(fds[0], 5));
    EXPECT_FALSE(set_tcp_keepalive(fds[0], 0));
    close(fds[0]);
    close(fds[1]);
}

TEST(SetTcpKeepalive, LocalSocketTakesOnlyTheSocketLevelOption) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    unique_fd a(fds[0]), b(fds[1]);
    EXPECT_TRUE(set_tcp_keepalive(a.get(), 0));
    // A local socket accepts SO_KEEPALIVE alone, so switching off succeeds while switching on
    // fails on the TCP-level options it also sets.
    EXPECT_FALSE(set_tcp_keepalive(a.get(), 5));
}

TEST(SpawnProcess, MissingExecutableEndsWithAFailureStatus) {
    Process process = spawn_process("/nonexistent/vistle-no-such-program", {"arg"}, {});
    ASSERT_TRUE(process);
    int status = wait_status(process);
    ASSERT_TRUE(WIFEXITED(status));
    // 127 is the conventional status of a child whose exec failed, reported as a normal exit
    // rather than a spawn failure.
    EXPECT_EQ(127, WEXITSTATUS(status));
}

TEST(SpawnProcess, RunsWithArgumentsAndReportsItsStatus) {
    Process process = spawn_process("/bin/sh", {"-c", "exit 7"}, {});
    ASSERT_TRUE(process);
    int status = wait_status(process);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST(SpawnProcess, OnlyListedDescriptorsPassIntoTheChild) {
    int passed[2], kept[2];
    ASSERT_EQ(0, pipe2(passed, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(kept, O_CLOEXEC));
    unique_fd passed_read(passed[0]), passed_write(passed[1]);
    unique_fd kept_read(kept[0]), kept_write(kept[1]);
    // In sh -c the argument after the script becomes $0; the second printf targets a close-on-exec
    // descriptor that was not listed, so it fails and its error goes to /dev/null.
    std::string script = "printf '%s' \"$0\" >&" + std::to_string(passed_write.get()) +
                         "; printf leaked >&" + std::to_string(kept_write.get()) +
                         " 2>/dev/null; exit 0";
    Process process = spawn_process("/bin/sh", {"-c", script, "first-arg"}, {passed_write.get()});
    ASSERT_TRUE(process);
    // The parent's write ends are closed so the drains below reach end of file once the child has
    // exited.
    passed_write.reset();
    kept_write.reset();
    EXPECT_EQ("first-arg", drain(passed_read.get()));
    EXPECT_EQ("", drain(kept_read.get()));
    int status = wait_status(process);
    EXPECT_TRUE(WIFEXITED(status));
    // The parent's own descriptor keeps its flag.
    EXPECT_NE(0, fcntl(kept_read.get(), F_GETFD) & FD_CLOEXEC);
}

// The server blocks its quit signals and ignores SIGPIPE; the programs it
// starts get neither, and no descriptor but the ones passed.
TEST(SpawnProcess, ChildStartsWithAFreshProcessState) {
    char dir[] = "/tmp/vistle-probe-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string report = std::string(dir) + "/report";
    // Tells the probe where to write its report about the state it started with.
    ScopedEnv probe_report("VISTLE_PROBE_REPORT", report.c_str());
    int passed[2];
    ASSERT_EQ(0, pipe2(passed, O_CLOEXEC));
    unique_fd passed_read(passed[0]), passed_write(passed[1]);
    Process process;
    {
        // The spawn happens inside this block, while the test process state is spoiled, and the
        // state is put back before the checks.
        SpoiledProcessState spoiled;
        process = spawn_process(CHILD_STATE_PROBE, {}, {passed_write.get()});
    }
    ASSERT_TRUE(process);
    int status = wait_status(process);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The probe reports no blocked signals, SIGPIPE at its default and only the passed descriptor
    // open.
    EXPECT_EQ(awaitProbeReport(report, std::chrono::seconds(10)),
              "blocked=0 sigpipe=default fds=" + std::to_string(passed_write.get()));
    unlink(report.c_str());
    rmdir(dir);
}

TEST(SpawnProcess, EmptyArgumentListGivesTheExecutableAlone) {
    // /proc/self/cmdline of the child holds its whole argument vector.
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    unique_fd out_read(out[0]), out_write(out[1]);
    // The shell reads its commands from standard input, fed here.
    int in[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    unique_fd in_read(in[0]), in_write(in[1]);
    // Standard input is swapped for the command pipe only around the spawn, so the child starts
    // reading the pipe while the test gets its own input back at once.
    int saved_stdin = dup(STDIN_FILENO);
    dup2(in_read.get(), STDIN_FILENO);
    Process process = spawn_process("/bin/sh", {}, {out_write.get()});
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    ASSERT_TRUE(process);
    // tr turns the NUL separators into '|', so a lone argument "/bin/sh" reads back as "/bin/sh|"
    // and any extra argument would add another field.
    std::string command = "tr '\\0' '|' < /proc/$$/cmdline >&" +
                          std::to_string(out_write.get()) + "\n";
    ASSERT_EQ(static_cast<ssize_t>(command.size()),
              write(in_write.get(), command.data(), command.size()));
    // Closing the command pipe gives the shell end of file, so it exits after running the one
    // command.
    in_write.reset();
    out_write.reset();
    EXPECT_EQ("/bin/sh|", drain(out_read.get()));
    wait_status(process);
}

TEST(Process, WaitReapsAndForgetsTheChild) {
    Process process = spawn_process("/bin/sh", {"-c", "exit 0"}, {});
    ASSERT_TRUE(process);
    pid_t pid = process.pid();
    // wait reaps the child and clears the handle, so the pid no longer names a child of this
    // process and waitpid fails with ECHILD.
    process.wait();
    EXPECT_FALSE(process);
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    process.wait();  // nothing to wait for: returns at once
}

TEST(Process, KillSendsSigterm) {
    // exec replaces the shell, so the signal reaches sleep itself.
    Process process = spawn_process("/bin/sh", {"-c", "exec sleep 60"}, {});
    ASSERT_TRUE(process);
    process.kill();
    // kill only signals: the handle still holds the child, which the test then reaps itself.
    EXPECT_TRUE(process);
    int status = wait_status(process);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

TEST(Process, KillEndsAChildOfAParentThatBlocksSigterm) {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // SIGTERM is blocked only while spawning, so the child would inherit the block unless
    // spawn_process resets the signal mask.
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    Process process = spawn_process("/bin/sh", {"-c", "exec sleep 60"}, {});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(process);
    process.kill();
    // Waits for the end, bounded: a child that kept SIGTERM blocked sleeps on.
    int status = 0;
    pid_t ended = 0;
    // Polls at most 3000 times at 10 ms, about 30 seconds, before giving up.
    for (int i = 0; i < 3000 && ended == 0; ++i) {
        ended = waitpid(process.pid(), &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
        ::kill(process.pid(), SIGKILL);
        waitpid(process.pid(), &status, 0);
        FAIL() << "SIGTERM did not end the child";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

TEST(Process, DefaultHandleHoldsNoProcess) {
    Process none;
    EXPECT_FALSE(none);
    EXPECT_EQ(-1, none.pid());
    none.kill();
    none.wait();
    // Only -1 counts as holding no process; a pid of 0 makes the handle true.
    EXPECT_TRUE(Process(0));
    EXPECT_FALSE(Process(-1));
}
