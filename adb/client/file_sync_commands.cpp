/*
 * Turns the words of the ls, push, pull and sync commands into calls on the sync client. Push and
 * pull share parse_transfer_args, which splits options from paths and takes the last path as the
 * destination. Sync uses its own letter scanner, so its flags can be bundled. Compression is read
 * from ADB_COMPRESSION first and from -z or -Z after, so a command-line option overrides the
 * variable. Each command returns 0 when the client call succeeds and 1 otherwise, and bad usage
 * ends in adb_output_fatal.
 */
#include "client/file_sync_commands.h"

#include <stdlib.h>
#include <string.h>

#include "adb/adb_utils.h"
#include "client/captured_output.h"
#include "client/file_sync_client.h"

namespace {

// Sync walks this list in this order. For "all" it syncs each entry whose folder exists under
// $ANDROID_PRODUCT_OUT, and a named partition is found only if it is one of these.
const char* const kSyncPartitions[] = {"data",   "odm",        "oem",   "product",
                                       "system", "system_ext", "vendor"};

// Filled by scan_sync_options. Compression starts at Any, and sync_command may overwrite it from
// ADB_COMPRESSION before the scan.
struct SyncCommandOptions {
    bool list_only = false;
    bool dry_run = false;
    CompressionType compression = CompressionType::Any;
    // Words that are not options, in command-line order; sync_command accepts zero or one of them.
    std::vector<std::string> operands;
};

// The options of "sync" as a getopt scan with the option string "lnz:Z"
// would see them (options and operands may mix; "--" ends the options), done
// here because getopt's state is process-wide and command lines may run on
// several threads at once.
bool scan_sync_options(int argc, const char** argv, SyncCommandOptions* options) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // A word not starting with '-', the lone word "-", and every word after "--" are operands.
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            options->operands.push_back(word);
            continue;
        }
        if (strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        // Letters may be bundled, so "-ln" sets both list_only and dry_run.
        for (size_t j = 1; word[j] != '\0'; ++j) {
            char letter = word[j];
            if (letter == 'l') {
                options->list_only = true;
            } else if (letter == 'n') {
                options->dry_run = true;
            } else if (letter == 'Z') {
                options->compression = CompressionType::None;
            } else if (letter == 'z') {
                // The name is the rest of the word, or else the next word.
                const char* name = word + j + 1;
                // "-zlz4" takes "lz4" from the same word, while "-z lz4" takes the next word and
                // steps past it. A "-z" with no word after it makes the scan fail.
                if (*name == '\0') {
                    if (i + 1 >= argc) return false;
                    name = argv[++i];
                }
                options->compression = parse_compression_name(name, false);
                // The name used up the rest of the word, so no further letters are read from it.
                break;
            } else {
                // Any other letter is a usage error, which the caller reports.
                return false;
            }
        }
    }
    return true;
}

}  // namespace

CompressionType parse_compression_name(const std::string& name, bool allow_numbers) {
    // Numbers are accepted only where the caller allows them, as sync_command and
    // parse_transfer_args do for ADB_COMPRESSION; on the command line, "-z 0" is fatal.
    if (allow_numbers) {
        if (name == "0") return CompressionType::None;
        if (name == "1") return CompressionType::Any;
    }
    if (name == "any") return CompressionType::Any;
    if (name == "none") return CompressionType::None;
    if (name == "brotli") return CompressionType::Brotli;
    if (name == "lz4") return CompressionType::LZ4;
    if (name == "zstd") return CompressionType::Zstd;
    adb_output_fatal("unexpected compression type %s", name.c_str());
}

void parse_transfer_args(int argc, const char** argv, std::vector<const char*>* sources,
                         const char** destination, bool* copy_attributes, bool* sync,
                         CompressionType* compression, bool* dry_run) {
    *copy_attributes = false;
    // Read before the words, so a later -z or -Z overrides the variable.
    if (const char* value = getenv("ADB_COMPRESSION")) {
        *compression = parse_compression_name(value, true);
    }

    sources->clear();
    bool options_ended = false;
    // Starts at 0 because the callers pass argv + 1, so the command word is already gone.
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        // Unlike sync's scanner, a lone "-" is treated as an option here and ends as an
        // unrecognized option.
        if (options_ended || word[0] != '-') {
            sources->push_back(word);
        } else if (strcmp(word, "--") == 0) {
            options_ended = true;
        } else if (strcmp(word, "-p") == 0) {
            // Accepted and ignored.
        } else if (strcmp(word, "-a") == 0) {
            *copy_attributes = true;
        } else if (strcmp(word, "-z") == 0) {
            if (i + 1 >= argc) adb_output_fatal("-z requires an argument");
            *compression = parse_compression_name(argv[++i], false);
        } else if (strcmp(word, "-Z") == 0) {
            *compression = CompressionType::None;
        } else if (strcmp(word, "-n") == 0 && dry_run != nullptr) {
            *dry_run = true;
        } else if (strcmp(word, "--sync") == 0) {
            // --sync is accepted even when the caller has nowhere to store it. By contrast, -n
            // without a dry_run pointer falls through to the unrecognized-option error.
            if (sync != nullptr) *sync = true;
        } else {
            adb_output_fatal("unrecognized option '%s'", word);
        }
    }

    // "a b c" leaves sources a and b with destination c. A single word stays a source, and the
    // caller's default destination is kept.
    if (sources->size() > 1) {
        *destination = sources->back();
        sources->pop_back();
    }
}

std::string product_partition_path(const std::string& partition) {
    const char* product_out = getenv("ANDROID_PRODUCT_OUT");
    if (product_out == nullptr) {
        adb_output_fatal("product directory not specified; set $ANDROID_PRODUCT_OUT");
    }
    // ANDROID_PRODUCT_OUT=/out with "vendor" gives "/out/vendor".
    return std::string(product_out) + "/" + partition;
}

int ls_command(int argc, const char** argv) {
    // Exactly the command word and one path.
    if (argc != 2) adb_output_fatal("ls requires an argument");
    return do_sync_ls(argv[1]) ? 0 : 1;
}

int push_command(int argc, const char** argv) {
    std::vector<const char*> sources;
    const char* destination = nullptr;
    bool copy_attributes = false;
    bool sync = false;
    bool dry_run = false;
    CompressionType compression = CompressionType::Any;
    // argv + 1 drops the word "push". The defaults are no sync, Any compression and no dry run,
    // and each can be replaced by an option.
    parse_transfer_args(argc - 1, argv + 1, &sources, &destination, &copy_attributes, &sync,
                        &compression, &dry_run);
    // A single word leaves destination null, so push needs at least two paths.
    if (sources.empty() || destination == nullptr) adb_output_fatal("push requires an argument");
    return push_to_device(sources, destination, sync, compression, dry_run) ? 0 : 1;
}

int pull_command(int argc, const char** argv) {
    std::vector<const char*> sources;
    // Kept when only one word is given, so a lone source is pulled into the current folder.
    const char* destination = ".";
    bool copy_attributes = false;
    // Pull defaults to no compression, unlike push. The null sync and dry_run pointers make --sync
    // a no-op and -n an error.
    CompressionType compression = CompressionType::None;
    parse_transfer_args(argc - 1, argv + 1, &sources, &destination, &copy_attributes, nullptr,
                        &compression, nullptr);
    if (sources.empty()) adb_output_fatal("pull requires an argument");
    return pull_from_device(sources, destination, copy_attributes, compression, nullptr) ? 0 : 1;
}

int sync_command(int argc, const char** argv) {
    SyncCommandOptions options;
    // Applied first, so a -z or -Z seen by the scanner replaces it.
    if (const char* value = getenv("ADB_COMPRESSION")) {
        options.compression = parse_compression_name(value, true);
    }
    if (!scan_sync_options(argc, argv, &options)) {
        adb_output_fatal("usage: adb sync [-l] [-n]  [-z ALGORITHM] [-Z] [PARTITION]");
    }
    std::string partition;
    // No operand means every partition in kSyncPartitions.
    if (options.operands.empty()) {
        partition = "all";
    } else if (options.operands.size() == 1) {
        partition = options.operands[0];
    } else {
        adb_output_fatal("usage: adb sync [-l] [-n] [-z ALGORITHM] [-Z] [PARTITION]");
    }

    bool found = false;
    // Each partition gets its own sync_directory call and its own connection. The first failure
    // returns 1 and leaves later partitions untouched.
    for (const char* name : kSyncPartitions) {
        if (partition != "all" && partition != name) continue;
        std::string local = product_partition_path(name);
        // A missing local folder is passed over silently. The command fails only when no listed
        // partition both matched and existed.
        if (!is_directory(local)) continue;
        found = true;
        if (!sync_directory(local, std::string("/") + name, options.list_only,
                            options.compression, options.dry_run)) {
            return 1;
        }
    }
    // Reached both for an unknown name and for a known one with no local folder.
    if (!found) adb_output_fatal("don't know how to sync %s partition", partition.c_str());
    return 0;
}
