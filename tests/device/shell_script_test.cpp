// The scripted shell on its own: splitting, builtins, the table.
#include <gtest/gtest.h>

#include "devsim/shell_script.h"

namespace {

// One row of the table: the script, the stdin offered to it once, the exact stdout and stderr it
// must write, and the status RunShellScript must return. The name becomes the test's suffix.
struct ScriptCase {
    const char* name;
    const char* text;
    const char* stdin_data;
    const char* stdout_text;
    const char* stderr_text;
    int status;
};

// gtest prints the parameter with this when a row fails, so the message shows the row's name
// instead of the raw bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ShellScriptTest, RunsTheScript) {
    const ScriptCase& c = GetParam();
    devsim::ShellEnvironment environment;
    environment.properties = {{"ro.x", "1"}};
    // Each table row lists a command pattern with its stdout, stderr and status. The TablePrefix
    // row expects " pm path com.x " to be answered by the starred entry. The TableStderrAndStatus
    // row ends with status 0 because the echo after the failing entry is the last command run.
    environment.commands = {{"pm path *", "package:/x.apk\n", "", 0},
                            {"fail now", "", "it failed\n", 1}};
    std::string out, err;
    bool stdin_given = false;
    devsim::ShellIo io;
    // Hands over the row's stdin once and then returns false. An empty stdin_data returns false at
    // once, so cat sees end of input with nothing read.
    io.read_stdin = [&](std::string* data) {
        if (stdin_given || *c.stdin_data == '\0') return false;
        stdin_given = true;
        *data = c.stdin_data;
        return true;
    };
    io.write_stdout = [&](std::string_view data) { out += data; return true; };
    io.write_stderr = [&](std::string_view data) { err += data; return true; };
    // ExitCodeWraps expects 300 & 0xff, which is 44: only the low byte of the exit argument
    // survives.
    EXPECT_EQ(devsim::RunShellScript(c.text, environment, io), c.status);
    EXPECT_EQ(out, c.stdout_text);
    EXPECT_EQ(err, c.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, ShellScriptTest,
        testing::Values(ScriptCase{"EchoThenExit", "echo hi; exit 3", "", "hi\n", "", 3},
                        ScriptCase{"ExitStopsTheScript", "exit 2; echo never", "", "", "", 2},
                        ScriptCase{"ExitCodeWraps", "exit 300", "", "", "", 300 & 0xff},
                        ScriptCase{"Quoting", "echo 'a;b' \"c  d\" e\\ f", "", "a;b c  d e f\n", "", 0},
                        ScriptCase{"EchoWithoutNewline", "echo -n x", "", "x", "", 0},
                        ScriptCase{"CatCopiesStdin", "cat", "abc", "abc", "", 0},
                        ScriptCase{"GetpropValueAndDefault", "getprop ro.x; getprop none def", "", "1\ndef\n", "", 0},
                        ScriptCase{"GetpropLists", "getprop", "", "[ro.x]: [1]\n", "", 0},
                        ScriptCase{"UnknownCommand", "frob -x", "", "", "sh: frob: not found\n", 127},
                        ScriptCase{"TablePrefix", " pm path com.x ", "", "package:/x.apk\n", "", 0},
                        ScriptCase{"TableStderrAndStatus", "fail now; echo after", "", "after\n", "it failed\n", 0},
                        ScriptCase{"EmptyText", "", "", "", "", 0}),
        [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

}  // namespace
