/*
 * Checks the adb host helpers one at a time against the real system: shell quoting is run through
 * an actual /bin/sh, port checks are driven from a table, and descriptor, file, directory and
 * environment helpers are compared with what fcntl, stat, getcwd, gethostname and getlogin_r
 * report. The anonymous-namespace helpers run a shell command and capture standard error from a
 * thread that may end early. Tests that change process-wide state (stdin, stderr, the working
 * directory, the umask or environment variables) put it back before returning, so later tests see
 * it unchanged.
 */
#include "adb/adb_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "support/temp_dir.h"
#include "support/thread_ending.h"

using android::base::unique_fd;

namespace {

// What `/bin/sh -c "printf %s <word>"` prints.
std::string shell_printf(const std::string& word) {
    // word goes into the command unquoted, so the shell parses it; the tests pass quoted text, and
    // printf %s should give it back byte for byte.
    std::string command = "printf %s " + word;
    FILE* shell = popen(command.c_str(), "r");
    if (shell == nullptr) {
        ADD_FAILURE() << "popen failed";
        return "";
    }
    std::string output;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), shell)) > 0) output.append(buf, n);
    // pclose returns the shell's exit status, which must be 0 for each word.
    EXPECT_EQ(0, pclose(shell)) << "for word " << word;
    return output;
}

// Standard error written while `body` runs on a thread of its own; tells
// through *ended whether that thread ended before body returned.
std::string stderr_of(const std::function<void()>& body, bool* ended) {
    // stderr is flushed before each dup2 so buffered output lands in the right file; saved keeps
    // the original stream for restoring, and the file is read before dir removes it.
    TempDir dir;
    std::string path = dir.path() + "/stderr";
    unique_fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    fflush(stderr);
    unique_fd saved(dup(STDERR_FILENO));
    dup2(file.get(), STDERR_FILENO);
    std::string log;
    *ended = ends_calling_thread(body, &log);
    fflush(stderr);
    dup2(saved.get(), STDERR_FILENO);
    std::string written;
    android::base::ReadFileToString(path, &written);
    return written;
}

// Terminate messages begin with the basename of the running executable.
std::string program_name() {
    return android::base::Basename(android::base::GetExecutablePath());
}

}  // namespace

TEST(QuoteShellArg, GoldenTexts) {
    // A quote becomes: close the quoted run, an escaped quote, reopen, so "'" gives six characters
    // and "" gives a bare pair of quotes.
    EXPECT_EQ("''", quote_shell_arg(""));
    EXPECT_EQ(std::string("''\\'''"), quote_shell_arg("'"));
    EXPECT_EQ(6u, quote_shell_arg("'").size());
    EXPECT_EQ("'plain text'", quote_shell_arg("plain text"));
    EXPECT_EQ("'it'\\''s'", quote_shell_arg("it's"));
}

// Expansion, globbing, word splitting, escapes, leading dashes and printf directives must all come
// back unchanged once quoted.
TEST(QuoteShellArg, RealShellGivesBackEveryHostileText) {
    const std::vector<std::string> texts = {
            "",           "'",          "''",         "a'b",          "'leading",
            "trailing'",  "$(id)",      "`id`",       "$HOME",        "${HOME}",
            "a\nb",       "\n",         "\\",         "\\'",          "*",
            "?",          "[a-z]",      "~",          "; echo injected", "a && b",
            "a | b",      "a > /dev/null", "\"double\"", "tab\there",   "  spaces  ",
            "-n",         "%s%d%%",     "!",          "#comment",     "\xff\xfe high",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(text, shell_printf(quote_shell_arg(text))) << "quoted: " << quote_shell_arg(text);
    }
}

// error is the expected message only when ok is false.
struct ForwardCase {
    const char* source;
    const char* destination;
    bool ok;
    const char* error;
};

class CheckForwardTargets : public testing::TestWithParam<ForwardCase> {};

TEST_P(CheckForwardTargets, ChecksTcpPorts) {
    const ForwardCase& c = GetParam();
    // The sentinel shows that a passing check leaves error untouched, while a failing one
    // overwrites it with exactly c.error.
    std::string error = "untouched";
    EXPECT_EQ(c.ok, check_forward_targets(c.source, c.destination, &error));
    EXPECT_EQ(c.ok ? "untouched" : c.error, error);
}

// Ports up to 2147483647 pass and 2147483648 fails; source 0 passes but destination 0 fails; when
// both are bad only the source is named; non-tcp and uppercase "TCP:" targets are not checked.
INSTANTIATE_TEST_SUITE_P(
        Table, CheckForwardTargets,
        testing::Values(
                ForwardCase{"tcp:0", "tcp:5555", true, ""},
                ForwardCase{"tcp:8080", "tcp:1", true, ""},
                ForwardCase{"tcp:2147483647", "tcp:2147483647", true, ""},
                // libbase's parser takes hexadecimal with a 0x marker.
                ForwardCase{"tcp:0x10", "tcp:0x10", true, ""},
                ForwardCase{"tcp:-1", "tcp:5555", false, "Invalid source port: '-1'"},
                ForwardCase{"tcp:abc", "tcp:5555", false, "Invalid source port: 'abc'"},
                ForwardCase{"tcp:", "tcp:5555", false, "Invalid source port: ''"},
                ForwardCase{"tcp:12ab", "tcp:5555", false, "Invalid source port: '12ab'"},
                ForwardCase{"tcp:2147483648", "tcp:5555", false,
                            "Invalid source port: '2147483648'"},
                ForwardCase{"tcp:1234", "tcp:0", false, "Invalid destination port: '0'"},
                ForwardCase{"tcp:1234", "tcp:-7", false, "Invalid destination port: '-7'"},
                ForwardCase{"tcp:1234", "tcp:x", false, "Invalid destination port: 'x'"},
                ForwardCase{"tcp:-1", "tcp:0", false, "Invalid source port: '-1'"},
                ForwardCase{"local:/tmp/s", "localabstract:x", true, ""},
                ForwardCase{"localfilesystem:/x", "jdwp:1234", true, ""},
                ForwardCase{"TCP:-1", "tcp:1", true, ""}),
        [](const testing::TestParamInfo<ForwardCase>& info) {
            // Names use the index because gtest parameter names may hold only letters, digits and
            // underscores, and the addresses hold colons.
            return "Case" + std::to_string(info.index);
        });

TEST(ErrnoText, AppendsTheSystemTextOfErrno) {
    // errno is read when errno_text is called, and the result is "<prefix>: <strerror text>".
    errno = ENOENT;
    EXPECT_EQ(std::string("open failed: ") + strerror(ENOENT), errno_text("open failed"));
}

TEST(SetFdBlockingMode, TogglesNonBlockingOnly) {
    int fds[2];
    // O_CLOEXEC is set on purpose: the last check shows that toggling O_NONBLOCK does not touch
    // the descriptor flags.
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    unique_fd read_end(fds[0]), write_end(fds[1]);
    ASSERT_TRUE(set_fd_blocking_mode(read_end.get(), false));
    EXPECT_NE(0, fcntl(read_end.get(), F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(set_fd_blocking_mode(read_end.get(), true));
    EXPECT_EQ(0, fcntl(read_end.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(read_end.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(SetFdBlockingMode, ClosedDescriptorFails) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    close(fds[1]);
    // Both ends are closed first, so the fcntl inside fails with EBADF and the call reports false.
    EXPECT_FALSE(set_fd_blocking_mode(fds[0], false));
}

TEST(ClearCloseOnExec, ClearsTheFlag) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    unique_fd read_end(fds[0]), write_end(fds[1]);
    // The second call on an already clear flag and the call on -1 must both return without effect
    // or crash.
    clear_close_on_exec(read_end.get());
    EXPECT_EQ(0, fcntl(read_end.get(), F_GETFD) & FD_CLOEXEC);
    clear_close_on_exec(read_end.get());  // already clear: nothing changes
    EXPECT_EQ(0, fcntl(read_end.get(), F_GETFD) & FD_CLOEXEC);
    clear_close_on_exec(-1);  // errors are ignored
}

TEST(AdbClose, ReturnsCloseResult) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(0, adb_close(fds[0]));
    EXPECT_EQ(0, adb_close(fds[1]));
    // A second close of the same descriptor gives -1 and leaves EBADF in errno for the caller.
    EXPECT_EQ(-1, adb_close(fds[1]));
    EXPECT_EQ(EBADF, errno);
}

TEST(OpenRetrying, CreatesWithModeAndOpensExisting) {
    TempDir dir;
    std::string path = dir.path() + "/file";
    // With the umask at 0, the 0640 mode reaches the file unmasked; the old mask is restored right
    // after.
    mode_t old_mask = umask(0);
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    umask(old_mask);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    fd = open_retrying(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    close(fd);
    // A missing file fails with -1 and ENOENT rather than being retried into success.
    EXPECT_EQ(-1, open_retrying(dir.path() + "/missing", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
}

TEST(CurrentDirectory, MatchesTheWorkingDirectory) {
    TempDir dir;
    std::string before;
    ASSERT_TRUE(current_directory(&before));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    std::string now;
    EXPECT_TRUE(current_directory(&now));
    // realpath resolves any symlinks in the temporary path, matching the resolved form
    // current_directory returns.
    char* real = realpath(dir.path().c_str(), nullptr);
    EXPECT_EQ(std::string(real), now);
    free(real);
    ASSERT_EQ(0, chdir(before.c_str()));
}

TEST(IsDirectory, FollowsLinks) {
    TempDir dir;
    std::string file = dir.path() + "/file";
    std::string link = dir.path() + "/link";
    ASSERT_TRUE(android::base::WriteStringToFile("x", file));
    // The link points at the directory itself, so is_directory must follow it.
    ASSERT_EQ(0, symlink(dir.path().c_str(), link.c_str()));
    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_TRUE(is_directory(link));
    EXPECT_FALSE(is_directory(file));
    EXPECT_FALSE(is_directory(dir.path() + "/missing"));
}

TEST(RedirectStdinToNull, StandardInputReadsNothing) {
    unique_fd saved(dup(STDIN_FILENO));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The pipe holds data, so a 0-byte read below proves the redirect and not just an empty pipe.
    ASSERT_TRUE(write(fds[1], "data", 4) == 4);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    redirect_stdin_to_null();
    char c;
    EXPECT_EQ(0, read(STDIN_FILENO, &c, 1));
    close(fds[1]);
    // The saved descriptor puts the original standard input back for later tests.
    dup2(saved.get(), STDIN_FILENO);
}

TEST(Terminate, MessageGoesToStandardErrorAndEndsTheThread) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    bool ended = false;
    // The message is printf-formatted, prefixed with the program name and a colon, ended with a
    // newline, and the thread ends.
    std::string written = stderr_of([] { terminate_with_message("bad value %d", 5); }, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(program_name() + ": bad value 5\n", written);
}

TEST(Terminate, ErrnoAddsTheSystemText) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    bool ended = false;
    std::string written = stderr_of(
            [] {
                // errno is thread-local, so it must be set on the thread that calls
                // terminate_with_errno.
                errno = ENOENT;
                terminate_with_errno("cannot open '%s'", "x");
            },
            &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(program_name() + ": cannot open 'x': " + strerror(ENOENT) + "\n", written);
}

TEST(LocalHostName, EnvironmentFirstThenTheSystem) {
    {
        ScopedEnv env("HOSTNAME", "set-host");
        EXPECT_EQ("set-host", local_host_name());
    }
    // Zeroing buf and passing one byte less keeps the name terminated even if gethostname
    // truncates it.
    char buf[256] = {};
    ASSERT_EQ(0, gethostname(buf, sizeof(buf) - 1));
    {
        // An empty HOSTNAME counts as unset, as does removing it with nullopt.
        ScopedEnv env("HOSTNAME", "");
        EXPECT_EQ(buf, local_host_name());
    }
    ScopedEnv env("HOSTNAME", std::nullopt);
    EXPECT_EQ(buf, local_host_name());
}

TEST(LocalLoginName, EnvironmentFirstThenTheSession) {
    {
        ScopedEnv env("LOGNAME", "someone");
        EXPECT_EQ("someone", local_login_name());
    }
    char buf[256];
    // getlogin_r fails when the process has no login session; the expected name is then empty.
    std::string session = getlogin_r(buf, sizeof(buf)) == 0 ? buf : "";
    ScopedEnv env("LOGNAME", "");
    EXPECT_EQ(session, local_login_name());
}

TEST(PermissionTexts, NameTheHelpPage) {
    std::string no_permissions = no_permissions_text();
    // rfind starting at position 0 works as a starts-with check.
    EXPECT_EQ(0u, no_permissions.rfind("no permissions; see [https://", 0));
    EXPECT_EQ(']', no_permissions.back());

    std::string insufficient = insufficient_permissions_text();
    EXPECT_EQ(0u, insufficient.rfind("insufficient permissions for device\nSee [https://", 0));
    const std::string tail = "] for more information";
    ASSERT_GT(insufficient.size(), tail.size());
    EXPECT_EQ(tail, insufficient.substr(insufficient.size() - tail.size()));

    // Both name the same page.
    std::string page = no_permissions.substr(no_permissions.find('[') + 1);
    page.pop_back();
    EXPECT_NE(std::string::npos, insufficient.find("[" + page + "]"));
}
