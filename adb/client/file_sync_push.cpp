// "push" and "sync": single files and local trees to the device, with the
// device's ancestor folders made through its shell when it cannot make them
// itself, and timestamp-based skipping.
#include "client/file_sync_client.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <android-base/file.h>

#include "adb/adb_utils.h"
#include "client/service_streams.h"
#include "client/stream_callbacks.h"

namespace {

// The longest quoted folder name, and the longest mkdir command line.
constexpr size_t kMaxQuotedPath = 16384;
constexpr size_t kMaxMkdirCommand = 32768;

// Links found in a tree walk, which uses lstat, are sent as links. Anything else except regular
// files, such as devices or sockets, is skipped with a warning.
bool is_pushable_mode(mode_t mode) {
    return S_ISREG(mode) || S_ISLNK(mode);
}

bool is_dot_entry(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// A path made only of "/" (or empty).
bool is_root_path(const std::string& path) {
    // "", "/" and "//" count as roots; "/data" does not.
    return path.find_first_not_of('/') == std::string::npos;
}

void add_trailing_slashes(std::string* local, std::string* remote) {
    if (local->empty() || local->back() != '/') local->push_back('/');
    if (remote->empty() || remote->back() != '/') remote->push_back('/');
}

// The device folder and every ancestor that is not the root, top-most first.
std::vector<std::string> device_ancestors(const std::string& remote_dir) {
    std::vector<std::string> list;
    std::string path = remote_dir;
    // "/data/local/tmp" yields "/data", "/data/local" and "/data/local/tmp" after the reverse; "/"
    // itself is never listed.
    while (!is_root_path(path)) {
        list.push_back(path);
        std::string parent = android::base::Dirname(path);
        // A relative path ends in "." for ever.
        if (parent == path || parent == ".") break;
        path = parent;
    }
    // Reversed so that mkdir, working from the front, creates each parent before its child.
    std::reverse(list.begin(), list.end());
    return list;
}

// mkdir for every folder, in commands of bounded length; the results are
// ignored (the folders may exist already).
bool make_device_directories(SyncConnection& sc, const std::vector<std::string>& directories) {
    // Shell output is discarded through this callback.
    SilentStandardStreamsCallbackInterface silent;
    std::string command = "mkdir";
    for (const std::string& directory : directories) {
        std::string quoted = quote_shell_arg(directory);
        // One folder whose quoted form exceeds 16384 bytes fails the whole call. Batches already
        // run before it stay done.
        if (quoted.size() > kMaxQuotedPath) {
            sc.Error("path too long: %s", quoted.c_str());
            return false;
        }
        // Before a name that would take the line past 32768 bytes, the line so far is run and a
        // fresh "mkdir" begun. Every command therefore carries at least one folder.
        if (command.size() + quoted.size() > kMaxMkdirCommand) {
            run_shell_service(command, false, &silent);
            command = "mkdir";
        }
        command += " " + quoted;
    }
    // Runs the last batch; an empty folder list runs nothing at all.
    if (command != "mkdir") run_shell_service(command, false, &silent);
    return true;
}

}  // namespace

bool send_one_file(SyncConnection& sc, const std::string& local_path,
                   const std::string& remote_path, uint32_t mtime, uint32_t mode, bool sync,
                   CompressionType compression, bool dry_run) {
    // In sync mode, a device file whose modification time equals the local one is counted as
    // skipped and not sent. Size is not compared here, unlike in push_directory_tree.
    if (sync) {
        struct stat device_st;
        if (device_lstat(sc, remote_path, &device_st) &&
            device_st.st_mtime == static_cast<time_t>(mtime)) {
            sc.RecordFilesSkipped(1);
            return true;
        }
    }

    if (S_ISLNK(mode)) {
        // The device recreates the link from its target, sent with its NUL.
        char target[1024];
        // One byte is held back so the terminator always fits. The target plus its NUL, length + 1
        // bytes, then goes out as a small file.
        ssize_t length = readlink(local_path.c_str(), target, sizeof(target) - 1);
        if (length == -1) {
            sc.Error("readlink '%s' failed: %s", local_path.c_str(), strerror(errno));
            return false;
        }
        target[length] = '\0';
        if (!sc.SendSmallFile(remote_path, mode, local_path, remote_path, mtime, target,
                              length + 1, dry_run)) {
            return false;
        }
        return sc.ReadAcknowledgements(sync);
    }

    struct stat st;
    if (stat(local_path.c_str(), &st) == -1) {
        sc.Error("failed to stat local file '%s': %s", local_path.c_str(), strerror(errno));
        return false;
    }
    // Above kSyncSmallFileLimit (65535 bytes), SendLargeFile streams the file with the chosen
    // compression. At or below it, the file is read whole and handed to SendSmallFile, which takes
    // no compression setting.
    if (static_cast<uint64_t>(st.st_size) > kSyncSmallFileLimit) {
        if (!sc.SendLargeFile(remote_path, mode, local_path, remote_path, mtime, compression,
                              dry_run)) {
            return false;
        }
    } else {
        std::string data;
        if (!android::base::ReadFileToString(local_path, &data, true)) {
            sc.Error("failed to read all of '%s': %s", local_path.c_str(), strerror(errno));
            return false;
        }
        if (!sc.SendSmallFile(remote_path, mode, local_path, remote_path, mtime, data.data(),
                              data.size(), dry_run)) {
            return false;
        }
    }
    // push_directory_tree passes false here for every file and calls ReadAcknowledgements(true)
    // once after its loop.
    return sc.ReadAcknowledgements(sync);
}

bool collect_local_files(SyncConnection& sc, std::vector<copyinfo>* files,
                         std::vector<std::string>* device_directories,
                         const std::string& local_dir, const std::string& remote_dir) {
    // Closes the folder handle on every return path.
    struct DirCloser {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> dir(opendir(local_dir.c_str()));
    if (!dir) {
        sc.Error("cannot open '%s': %s", local_dir.c_str(), strerror(errno));
        return false;
    }

    std::vector<copyinfo> subdirectories;
    while (dirent* entry = readdir(dir.get())) {
        if (is_dot_entry(entry->d_name)) continue;
        // The join assumes local_dir ends in "/", which push_directory_tree guarantees for the top
        // folder.
        std::string path = local_dir + entry->d_name;
        struct stat st;
        // An entry that vanished or cannot be lstat'ed is reported and left out, and the walk
        // continues.
        if (lstat(path.c_str(), &st) == -1) {
            sc.Error("cannot lstat '%s': %s", path.c_str(), strerror(errno));
            continue;
        }
        copyinfo info(local_dir, remote_dir, entry->d_name, st.st_mode);
        if (S_ISDIR(st.st_mode)) {
            subdirectories.push_back(info);
            continue;
        }
        if (!is_pushable_mode(st.st_mode)) {
            sc.Warning("skipping special file '%s' (mode = 0o%o)", info.local_path.c_str(),
                       st.st_mode);
            // Kept with skip set so it is counted among the skipped files.
            info.skip = true;
        }
        info.mtime = st.st_mtime;
        info.size = st.st_size;
        files->push_back(info);
    }
    // Closed before recursing, so at most one folder handle is open at any time.
    dir.reset();

    // A subfolder that cannot be read has been reported; the walk goes on.
    for (const copyinfo& subdirectory : subdirectories) {
        // Each subfolder's device path is recorded before its own children, so parents precede
        // children in the mkdir list.
        device_directories->push_back(subdirectory.remote_path);
        collect_local_files(sc, files, device_directories, subdirectory.local_path,
                            subdirectory.remote_path);
    }
    return true;
}

bool push_directory_tree(SyncConnection& sc, const std::string& local_dir,
                         const std::string& remote_dir, bool check_timestamps, bool list_only,
                         CompressionType compression, bool dry_run) {
    sc.NewTransfer();
    std::string local = local_dir;
    std::string remote = remote_dir;
    add_trailing_slashes(&local, &remote);

    // The list starts with the destination's ancestors and the destination itself, and
    // collect_local_files appends every subfolder.
    std::vector<std::string> directories = device_ancestors(remote);
    std::vector<copyinfo> files;
    if (!collect_local_files(sc, &files, &directories, local, remote)) return false;

    // The shell mkdir runs only when the device lacks fixed_push_mkdir but offers shell_v2;
    // otherwise no folders are created here.
    if (!feature_usable(sc.Features(), "fixed_push_mkdir") &&
        feature_usable(sc.Features(), "shell_v2")) {
        if (!make_device_directories(sc, directories)) return false;
    }

    if (check_timestamps) {
        // Every request goes out before the first reply is read.
        for (const copyinfo& file : files) {
            // When timestamps are checked, every lstat request is written first and the replies
            // are read back in the same order, instead of one round trip per file.
            if (!sc.SendLstat(file.remote_path)) {
                sc.Error("failed to send lstat");
                return false;
            }
        }
        for (copyinfo& file : files) {
            struct stat st;
            // A file is skipped only if the device stat succeeded and both size and mtime match. A
            // failed stat, such as for a file not yet on the device, means the file is sent.
            // FinishStat runs once per request, so every reply is consumed.
            if (sc.FinishStat(&st) && static_cast<uint64_t>(st.st_size) == file.size &&
                st.st_mtime == file.mtime) {
                file.skip = true;
            }
        }
    }

    sc.ComputeExpectedTotalBytes(files);

    size_t skipped = 0;
    for (const copyinfo& file : files) {
        if (file.skip) {
            ++skipped;
            continue;
        }
        // list_only prints each file that would be sent and sends nothing.
        if (list_only) {
            sc.Println("would push: %s -> %s", file.local_path.c_str(), file.remote_path.c_str());
        } else if (!send_one_file(sc, file.local_path, file.remote_path, file.mtime, file.mode,
                                  false, compression, dry_run)) {
            // The first failing file stops the tree.
            return false;
        }
    }

    sc.RecordFilesSkipped(skipped);
    // Called with true once all files are out. This result, not just the send loop's, decides
    // success.
    bool success = sc.ReadAcknowledgements(true);
    sc.ReportTransferRate(local, TransferDirection::push);
    return success;
}

bool push_to_device(const std::vector<const char*>& sources, const char* destination, bool sync,
                    CompressionType compression, bool dry_run) {
    SyncConnection sc;
    if (!sc.IsValid()) return false;

    const std::string dst = destination;
    bool dst_exists;
    bool dst_is_dir;
    struct stat st;
    // ENOENT and ENOPROTOOPT both mean the destination is missing; any other stat error ends the
    // push.
    if (device_stat_compat(sc, dst, &st)) {
        dst_exists = true;
        dst_is_dir = S_ISDIR(st.st_mode);
    } else if (errno == ENOENT || errno == ENOPROTOOPT) {
        dst_exists = false;
        dst_is_dir = false;
    } else {
        sc.Error("stat failed when trying to push to %s: %s", destination, strerror(errno));
        return false;
    }

    if (!destination_fits_sources(sc, sources.size(), destination, dst_exists, dst_is_dir)) {
        return false;
    }

    bool success = true;
    for (const char* source : sources) {
        // A stream abandoned in the middle of a file carries nothing more.
        if (sc.IsBroken()) break;
        struct stat source_st;
        if (stat(source, &source_st) == -1) {
            sc.Error("cannot stat '%s': %s", source, strerror(errno));
            success = false;
            continue;
        }

        if (S_ISDIR(source_st.st_mode)) {
            std::string dst_dir = dst;
            // A folder into an existing folder goes to a subfolder with the source's base name.
            // Into a missing path, the folder becomes that path.
            if (dst_exists) {
                if (!dst_is_dir) {
                    sc.Error("target '%s' is not a directory", destination);
                    return false;
                }
                if (dst_dir.empty() || dst_dir.back() != '/') dst_dir.push_back('/');
                dst_dir += android::base::Basename(source);
            }
            // Sources after a failing tree are still tried. Here sync is passed on as the
            // timestamp check, with list_only off.
            success &= push_directory_tree(sc, source, dst_dir, sync, false, compression, dry_run);
            continue;
        }
        // stat follows links, so a top-level link is pushed as the file it points to. Special
        // files are skipped without failing the push.
        if (!is_pushable_mode(source_st.st_mode)) {
            sc.Warning("skipping special file '%s' (mode = 0o%o)", source, source_st.st_mode);
            continue;
        }

        std::string dst_path = dst;
        if (dst_is_dir) {
            if (dst_path.empty() || dst_path.back() != '/') dst_path.push_back('/');
            dst_path += android::base::Basename(source);
        }
        sc.NewTransfer();
        sc.SetExpectedTotalBytes(source_st.st_size);
        // A failing file fails the result, but the next source is still tried.
        success &= send_one_file(sc, source, dst_path, source_st.st_mtime, source_st.st_mode, sync,
                                 compression, dry_run);
        sc.ReportTransferRate(source, TransferDirection::push);
    }

    // The final status read for the whole connection is part of the result.
    success &= sc.ReadAcknowledgements(true);
    sc.ReportOverallTransferRate(TransferDirection::push);
    return success;
}

bool sync_directory(const std::string& local, const std::string& remote, bool list_only,
                    CompressionType compression, bool dry_run) {
    SyncConnection sc;
    if (!sc.IsValid()) return false;
    // Timestamps are always compared here, unlike a push without --sync.
    bool success = push_directory_tree(sc, local, remote, true, list_only, compression, dry_run);
    // No overall rate is reported after a listing-only run.
    if (!list_only) sc.ReportOverallTransferRate(TransferDirection::push);
    return success;
}
