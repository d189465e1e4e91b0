#pragma once

// The package commands of the command line. Each takes the argument vector
// with the command word first and returns the exit code; their messages go to
// the process's real standard output and standard error, while the device's
// shell output of "pm", "rm" and uninstall lands in the captured output.
// Usage errors end the calling thread with a message on standard error.

#include <string>
#include <vector>

// "install [OPTIONS] PACKAGE": push, streamed or incremental install.
int install_package_command(int argc, const char** argv);
// "install-multiple [OPTIONS] PACKAGE...": the split files of one app in one session.
int install_multiple_command(int argc, const char** argv);
// "install-multi-package [OPTIONS] PACKAGE...": several packages committed together;
// an argument may name several files of one package joined with ":".
int install_multi_package_command(int argc, const char** argv);
// "uninstall [-k] PACKAGE": "-k" is refused.
int uninstall_package_command(int argc, const char** argv);

// The session flows behind install-multiple; args lacks the command word.
int multi_file_streamed_install(const std::vector<std::string>& args);
