#pragma once

// The command-line branches of "ls", "push", "pull" and "sync" and their
// argument scanners. argv[0] is the command word; the result is the exit code
// (0 or 1). Usage errors are fatal (adb_output_fatal).

#include <string>
#include <vector>

#include "client/compression_type.h"

// "any", "none", "brotli", "lz4", "zstd", and with numbers allowed "1" (any)
// and "0" (none); anything else is fatal "unexpected compression type %s".
CompressionType parse_compression_name(const std::string& name, bool allow_numbers);

// The words of "push" or "pull" after the command word: sources (the last of
// two or more becomes the destination), "-a", "-p", "-z NAME", "-Z", "-n"
// and "--sync" (the last two only when the caller passes somewhere to put
// them), "--". ADB_COMPRESSION, when set, replaces the caller's compression.
void parse_transfer_args(int argc, const char** argv, std::vector<const char*>* sources,
                         const char** destination, bool* copy_attributes, bool* sync,
                         CompressionType* compression, bool* dry_run);

// $ANDROID_PRODUCT_OUT/<partition>; fatal when the variable is unset.
std::string product_partition_path(const std::string& partition);

int ls_command(int argc, const char** argv);
int push_command(int argc, const char** argv);
int pull_command(int argc, const char** argv);
int sync_command(int argc, const char** argv);
