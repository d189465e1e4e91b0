/*
 * Interprets a scripted device shell without running host programs. SplitShellCommands cuts the
 * text into commands at unquoted ";" or newlines, keeping quotes and backslashes so that
 * SplitShellWords can resolve them later. RunShellScript tries each command against the
 * environment's table, then the optional handler, then the builtins here, and returns the last
 * status, masked to 0-255. The mkdir and rm builtins need the file system pointer, and the package
 * commands need the package manager pointer.
 */
#include "devsim/shell_script.h"

#include <stdlib.h>
#include <string.h>

#include "devsim/device_files.h"
#include "devsim/package_manager.h"

namespace devsim {
namespace {

std::string_view Trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    // An all-blank text gives an empty view, which callers use to drop empty commands.
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

const ScriptedCommand* FindScripted(const std::vector<ScriptedCommand>& table,
                                    std::string_view command) {
    for (const ScriptedCommand& row : table) {
        std::string_view pattern = row.command;
        // The first matching row wins: a pattern "pm list*" matches "pm list packages", and a lone
        // "*" matches every command.
        if (!pattern.empty() && pattern.back() == '*') {
            pattern.remove_suffix(1);
            if (command.substr(0, pattern.size()) == pattern) return &row;
        } else if (command == pattern) {
            return &row;
        }
    }
    return nullptr;
}

int RunEcho(const std::vector<std::string>& words, ShellIo& io) {
    size_t first = 1;
    bool newline = true;
    // Only a leading "-n" is an option, so "echo a -n" prints "a -n" and a newline.
    if (words.size() > 1 && words[1] == "-n") {
        newline = false;
        first = 2;
    }
    std::string out;
    for (size_t i = first; i < words.size(); ++i) {
        if (i > first) out += ' ';
        out += words[i];
    }
    if (newline) out += '\n';
    return io.write_stdout(out) ? 0 : 1;
}

int RunCat(const std::vector<std::string>& words, ShellIo& io) {
    // With any file argument, cat reports each one as missing, returns 1 and reads no input.
    if (words.size() > 1) {
        for (size_t i = 1; i < words.size(); ++i) {
            io.write_stderr("cat: " + words[i] + ": No such file or directory\n");
        }
        return 1;
    }
    std::string data;
    while (io.read_stdin(&data)) {
        if (!io.write_stdout(data)) return 1;
    }
    return 0;
}

int RunGetprop(const std::vector<std::string>& words, const ShellEnvironment& environment,
               ShellIo& io) {
    if (words.size() == 1) {
        std::string out;
        // Iterating a std::map lists the properties sorted by key.
        for (const auto& [key, value] : environment.properties) {
            out += "[" + key + "]: [" + value + "]\n";
        }
        return io.write_stdout(out) ? 0 : 1;
    }
    auto it = environment.properties.find(words[1]);
    // A missing property prints its default (the third word) or an empty line, so "getprop x d"
    // with no x set prints "d".
    std::string value = it != environment.properties.end() ? it->second
                        : words.size() > 2                 ? words[2]
                                                           : "";
    return io.write_stdout(value + "\n") ? 0 : 1;
}

// mkdir [-p] [-m MODE] DIR...: every folder is tried; the status is 1 when any failed.
int RunMkdir(const std::vector<std::string>& words, const ShellEnvironment& environment,
             ShellIo& io) {
    bool parents = false;
    uint32_t mode = 0775;
    int status = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Options apply only to the folders after them, since words are handled in order; in "-m
        // 700" the mode is read as octal.
        if (word == "-p") {
            parents = true;
            continue;
        }
        if (word == "-m" && i + 1 < words.size()) {
            mode = static_cast<uint32_t>(strtoul(words[++i].c_str(), nullptr, 8));
            continue;
        }
        int error = environment.files->MakeDirectory(word, mode, parents);
        if (error != 0) {
            io.write_stderr("mkdir: '" + word + "': " + strerror(error) + "\n");
            status = 1;
        }
    }
    return status;
}

// rm [-f] [-r] PATH...: every path is tried; the status is 1 when any failed.
int RunRm(const std::vector<std::string>& words, const ShellEnvironment& environment,
          ShellIo& io) {
    int status = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words starting with "-" or "<" are skipped, so -f and -r change nothing and "</dev/null"
        // is not removed.
        if (word.empty() || word[0] == '-' || word[0] == '<') continue;
        int error = environment.files->Remove(word);
        if (error != 0) {
            io.write_stderr("rm: " + word + ": " + strerror(error) + "\n");
            status = 1;
        }
    }
    return status;
}

int RunPackageCommand(const std::vector<std::string>& words, size_t first,
                      const ShellEnvironment& environment, ShellIo& io) {
    // first skips the command words: 1 for "pm install a.apk" and 2 for "cmd package install
    // a.apk", which leaves {"install", "a.apk"} either way.
    std::vector<std::string> request(words.begin() + static_cast<long>(first), words.end());
    return environment.packages->Run("shell", request, io, environment.files);
}

}  // namespace

std::vector<std::string> SplitShellCommands(std::string_view text) {
    std::vector<std::string> commands;
    std::string current;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Separators inside single or double quotes stay part of the command, so "echo 'a;b'; echo
        // c" gives "echo 'a;b'" and "echo c".
        if (quote == 0 && (c == ';' || c == '\n')) {
            if (!Trim(current).empty()) commands.emplace_back(Trim(current));
            current.clear();
            continue;
        }
        // The character is kept before the escape and quote checks, so quotes and backslashes
        // survive for word splitting.
        current += c;
        // A backslash outside quotes, or inside double quotes, also takes the next character, so
        // an escaped quote or separator neither opens a quote nor splits. Inside single quotes a
        // backslash has no effect.
        if (quote == 0 && c == '\\' && i + 1 < text.size()) {
            current += text[++i];
        } else if (quote == '"' && c == '\\' && i + 1 < text.size()) {
            current += text[++i];
        } else if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        }
    }
    if (!Trim(current).empty()) commands.emplace_back(Trim(current));
    return commands;
}

std::vector<std::string> SplitShellWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        // A word starts at any non-blank character, so '' yields an empty word: a "b c" '' gives
        // "a", "b c" and "".
        in_word = true;
        if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
        } else if (c == '\'') {
            // Single quotes keep everything literally up to the next single quote, or to the end
            // when none follows.
            size_t end = command.find('\'', i + 1);
            if (end == std::string_view::npos) end = command.size();
            word += command.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                // Inside double quotes a backslash is dropped only before \, ", $ or `; before
                // anything else both characters are kept.
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\\\"$`").find(command[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                word += command[i];
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

int RunShellScript(std::string_view text, const ShellEnvironment& environment, ShellIo& io) {
    int status = 0;
    for (const std::string& command : SplitShellCommands(text)) {
        // The table is tried first, then the handler, then the builtins, so a table row can
        // override a builtin such as echo.
        if (const ScriptedCommand* row = FindScripted(environment.commands, command)) {
            // A failed write from a table row stops the whole script with status 1.
            if ((!row->stdout_text.empty() && !io.write_stdout(row->stdout_text)) ||
                (!row->stderr_text.empty() && !io.write_stderr(row->stderr_text))) {
                return 1;
            }
            // Statuses are masked to 0-255: an exit code of 256 becomes 0, and -1 becomes 255.
            status = row->exit_code & 0xff;
            continue;
        }
        if (environment.handler) {
            if (std::optional<int> handled = environment.handler(command, io)) {
                status = *handled & 0xff;
                continue;
            }
        }
        std::vector<std::string> words = SplitShellWords(command);
        if (words.empty()) continue;
        const std::string& name = words[0];
        if (name == "exit") {
            // A bare exit returns the status of the previous command; "exit 300" returns 44, and a
            // non-number returns 2.
            if (words.size() < 2) return status;
            char* end = nullptr;
            long code = strtol(words[1].c_str(), &end, 10);
            if (words[1].empty() || *end != '\0') {
                io.write_stderr("sh: exit: " + words[1] + ": bad number\n");
                return 2;
            }
            return static_cast<int>(code & 0xff);
        } else if (name == "echo") {
            status = RunEcho(words, io);
        } else if (name == "cat") {
            status = RunCat(words, io);
        } else if (name == "getprop") {
            status = RunGetprop(words, environment, io);
        } else if (name == "mkdir" && environment.files != nullptr) {
            status = RunMkdir(words, environment, io);
        } else if (name == "rm" && environment.files != nullptr) {
            status = RunRm(words, environment, io);
        } else if (name == "pm" && environment.packages != nullptr) {
            status = RunPackageCommand(words, 1, environment, io);
        } else if (name == "cmd" && words.size() > 1 && words[1] == "package" &&
                   environment.packages != nullptr) {
            status = RunPackageCommand(words, 2, environment, io);
        } else {
            io.write_stderr("sh: " + name + ": not found\n");
            status = 127;
        }
    }
    return status;
}

}  // namespace devsim
