// The simulated device's shell: a small interpreter of scripted commands. It
// never runs anything on the host. A command text is split at ";" (outside
// quotes) into commands; each is looked up in the configured table, then
// offered to the optional handler, then run as a builtin: echo, exit N, cat
// (standard input to standard output), getprop, and mkdir [-p] and rm on the
// device's file system when one is attached (rm ignores an input redirection
// word such as "</dev/null"). With a package manager attached, "pm ..." and
// "cmd package ..." go to it. Anything else is "not found" with status 127.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

class DeviceFileSystem;
class PackageManager;

// The command's standard streams; each returns false once the stream is gone.
struct ShellIo {
    std::function<bool(std::string* data)> read_stdin;  // false at end of input
    std::function<bool(std::string_view data)> write_stdout;
    std::function<bool(std::string_view data)> write_stderr;
};

// One row of the configurable table. command is the exact text of one
// command as written between ";" (surrounding blanks ignored); a command
// ending in "*" matches every command that starts with the text before it.
struct ScriptedCommand {
    std::string command;
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = 0;
};

// For behaviour a table cannot give (later services of the device): returns
// the exit status when it handled the command, nothing to let the builtins try.
using ShellHandler = std::function<std::optional<int>(const std::string& command, ShellIo& io)>;

struct ShellEnvironment {
    std::map<std::string, std::string> properties;  // what getprop reports
    std::vector<ScriptedCommand> commands;
    ShellHandler handler;
    DeviceFileSystem* files = nullptr;  // for mkdir; not owned
    PackageManager* packages = nullptr;  // for pm, cmd package and rm; not owned
};

// Runs the command text; returns the status of the last command run (0-255).
int RunShellScript(std::string_view text, const ShellEnvironment& environment, ShellIo& io);

// Exposed for tests: the splitting rules.
std::vector<std::string> SplitShellCommands(std::string_view text);
std::vector<std::string> SplitShellWords(std::string_view command);

}  // namespace devsim
