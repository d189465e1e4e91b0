// "pull" and "ls": device files and trees to local files, and the listing of
// one device folder.
#include "client/file_sync_client.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <utime.h>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb/adb_utils.h"

namespace {

// Only regular files and block or character devices are pulled. Other kinds, whether found in a
// listing or named as a source, are skipped with a warning.
bool is_pullable_mode(mode_t mode) {
    return S_ISREG(mode) || S_ISBLK(mode) || S_ISCHR(mode);
}

bool is_dot_entry(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Afterwards both paths end in "/", so later names can be appended without a separator check.
void add_trailing_slashes(std::string* local, std::string* remote) {
    if (local->empty() || local->back() != '/') local->push_back('/');
    if (remote->empty() || remote->back() != '/') remote->push_back('/');
}

// The process's file-creation mask, read without changing it: changing it,
// even for a moment, would race with other threads creating files.
mode_t current_umask() {
    std::string status;
    if (android::base::ReadFileToString("/proc/self/status", &status)) {
        for (const std::string& line : android::base::Split(status, "\n")) {
            if (android::base::StartsWith(line, "Umask:")) {
                // A line reads like "Umask:\t0022". strtoul skips the tab after the six characters
                // of "Umask:" and parses the rest in octal, giving 022.
                return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8));
            }
        }
    }
    // This is the fallback when the status file is unreadable or has no Umask line. umask can only
    // be read by setting it, so the old value is put straight back.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

int apply_time_and_mode(const std::string& local_path, int64_t mtime, uint32_t mode) {
    // The access time and the modification time are both set to the device's modification time.
    struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    int time_result = utime(local_path.c_str(), &times);
    // Only permission bits are kept, minus the umask: mode 0100666 with umask 022 gives 0644.
    int mode_result = chmod(local_path.c_str(), mode & 07777 & ~current_umask());
    // Both calls always run, and a utime failure is reported in preference to a chmod one.
    return time_result != 0 ? time_result : mode_result;
}

bool remote_build_list(SyncConnection& sc, std::vector<copyinfo>* files,
                       const std::string& remote_dir, const std::string& local_dir) {
    // The folder itself first, so that every folder, empty ones too, exists
    // before its contents.
    files->push_back(copyinfo(android::base::Dirname(local_dir),
                              android::base::Dirname(remote_dir),
                              android::base::Basename(local_dir), S_IFDIR));

    // Folders and links are handled only after device_list_directory returns, so no new request is
    // issued while the listing is still in progress.
    std::vector<copyinfo> directories;
    std::vector<copyinfo> links;
    bool unsafe_name = false;
    auto callback = [&](uint32_t mode, uint64_t size, uint64_t mtime, const char* name) {
        if (is_dot_entry(name)) return;
        // The name becomes part of a local path: one that is empty or holds a
        // "/" could lead outside the destination.
        if (name[0] == '\0' || strchr(name, '/') != nullptr) {
            sc.Error("refusing to pull '%s' from '%s': not a plain file name", name,
                     remote_dir.c_str());
            // The bad entry is reported and left out, and the listing still runs to its end. The
            // flag then makes the whole walk fail.
            unsafe_name = true;
            return;
        }
        copyinfo info(local_dir, remote_dir, name, mode);
        if (S_ISDIR(mode)) {
            directories.push_back(info);
        } else if (S_ISLNK(mode)) {
            links.push_back(info);
        } else {
            // Skipped entries stay in the list so that pull_directory_tree can count them.
            if (!is_pullable_mode(mode)) {
                sc.Warning("skipping special file '%s' (mode = 0o%o)", info.remote_path.c_str(),
                           mode);
                info.skip = true;
            }
            info.mtime = static_cast<int64_t>(mtime);
            info.size = size;
            files->push_back(info);
        }
    };
    if (!device_list_directory(sc, remote_dir, callback)) return false;
    if (unsafe_name) return false;

    // Each link is resolved with a stat on the device. A link to a folder is walked like a folder
    // and any other link is pulled as a file, while a link whose stat fails is warned about and
    // dropped.
    for (copyinfo& link : links) {
        struct stat st;
        if (!device_stat_compat(sc, link.remote_path, &st)) {
            sc.Warning("stat failed for path %s: %s", link.remote_path.c_str(), strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            directories.push_back(link);
        } else {
            files->push_back(link);
        }
    }

    // Folders are taken from the back, so siblings are walked in reverse listing order. Each
    // recursive call first adds the folder's own entry, ahead of its contents.
    while (!directories.empty()) {
        copyinfo current = directories.back();
        directories.pop_back();
        // A failure anywhere deeper fails the whole list.
        if (!remote_build_list(sc, files, current.remote_path, current.local_path)) return false;
    }
    return true;
}

bool pull_directory_tree(SyncConnection& sc, const std::string& remote_dir,
                         const std::string& local_dir, bool copy_attributes,
                         CompressionType compression) {
    sc.NewTransfer();
    std::string local = local_dir;
    std::string remote = remote_dir;
    add_trailing_slashes(&local, &remote);
    sc.Printf("pull: building file list...");

    std::vector<copyinfo> files;
    if (!remote_build_list(sc, &files, remote, local)) return false;
    // Totals come from the finished list, before any file is received.
    sc.ComputeExpectedTotalBytes(files);

    size_t skipped = 0;
    // The list has each folder before its contents, so every folder is created before files land
    // in it.
    for (const copyinfo& file : files) {
        if (file.skip) {
            ++skipped;
            continue;
        }
        if (S_ISDIR(file.mode)) {
            if (!make_directories(file.local_path)) {
                sc.Error("failed to create directory '%s': %s", file.local_path.c_str(),
                         strerror(errno));
                return false;
            }
            continue;
        }
        // The size from the listing is passed on. A failure here ends the whole tree instead of
        // moving to the next file.
        if (!receive_one_file(sc, file.remote_path, file.local_path, nullptr, file.size,
                              compression)) {
            return false;
        }
        // Times and mode are applied to files only, never to the folders created above.
        if (copy_attributes && apply_time_and_mode(file.local_path, file.mtime, file.mode) != 0) {
            return false;
        }
    }

    sc.RecordFilesSkipped(skipped);
    sc.ReportTransferRate(remote_dir, TransferDirection::pull);
    return true;
}

bool pull_from_device(const std::vector<const char*>& sources, const char* destination,
                      bool copy_attributes, CompressionType compression,
                      const char* display_name) {
    SyncConnection sc;
    if (!sc.IsValid()) return false;

    const std::string dst = destination;
    struct stat st;
    bool dst_exists = true;
    // When the destination cannot be stat'ed, only one case continues: a single source with ENOENT
    // whose parent folder exists. That source is then written under the new name.
    if (stat(destination, &st) == -1) {
        dst_exists = false;
        if (sources.size() == 1 && errno == ENOENT) {
            // A single source may create the destination, inside a folder that exists.
            struct stat parent_st;
            // "out/new" checks "out", and a bare "new" checks ".".
            if (stat(android::base::Dirname(dst).c_str(), &parent_st) == -1) {
                sc.Error("cannot create file/directory '%s': %s", destination, strerror(errno));
                return false;
            }
        } else {
            sc.Error("failed to access '%s': %s", destination, strerror(errno));
            return false;
        }
    }
    // A destination that does not exist yet counts as not a folder.
    bool dst_is_dir = dst_exists && S_ISDIR(st.st_mode);

    if (!destination_fits_sources(sc, sources.size(), destination, dst_exists, dst_is_dir)) {
        return false;
    }

    bool success = true;
    for (const char* source : sources) {
        // A stream abandoned in the middle of a file carries nothing more.
        if (sc.IsBroken()) break;
        struct stat source_st;
        if (!device_stat_compat(sc, source, &source_st)) {
            // ENOPROTOOPT from device_stat_compat is reported as a missing object. Either way,
            // this source counts as failed and the next one is tried.
            if (errno == ENOPROTOOPT) {
                sc.Error("remote object '%s' does not exist", source);
            } else {
                sc.Error("failed to stat remote object '%s': %s", source, strerror(errno));
            }
            success = false;
            continue;
        }

        if (S_ISDIR(source_st.st_mode)) {
            std::string dst_dir = dst;
            // A folder source into an existing folder lands in a subfolder with its base name, so
            // /sdcard/DCIM into out gives out/DCIM. Into a missing destination, the destination
            // itself becomes the copy.
            if (dst_exists) {
                if (!dst_is_dir) {
                    sc.Error("target '%s' is not a directory", destination);
                    // A folder into an existing non-folder ends the whole pull at once, not just
                    // this source.
                    return false;
                }
                if (dst_dir.empty() || dst_dir.back() != '/') dst_dir.push_back('/');
                dst_dir += android::base::Basename(source);
            }
            success &= pull_directory_tree(sc, source, dst_dir, copy_attributes, compression);
            continue;
        }
        // Skipping a special file leaves success unchanged.
        if (!is_pullable_mode(source_st.st_mode)) {
            sc.Warning("skipping special file '%s' (mode = 0o%o)", source, source_st.st_mode);
            continue;
        }

        std::string dst_path = dst;
        // Into a folder, the file keeps its base name: /sdcard/a.txt into out gives out/a.txt.
        if (dst_is_dir) {
            dst_path = android::base::StringPrintf("%s%c%s", destination, '/',
                                                   android::base::Basename(source).c_str());
        }
        sc.NewTransfer();
        sc.SetExpectedTotalBytes(source_st.st_size);
        if (!receive_one_file(sc, source, dst_path, display_name, source_st.st_size,
                              compression)) {
            success = false;
            continue;
        }
        // The device's mtime and mode are applied only after the whole file has arrived.
        if (copy_attributes &&
            apply_time_and_mode(dst_path, source_st.st_mtime, source_st.st_mode) != 0) {
            success = false;
            continue;
        }
        sc.ReportTransferRate(source, TransferDirection::pull);
    }

    // The overall rate is reported even when some sources failed.
    sc.ReportOverallTransferRate(TransferDirection::pull);
    return success;
}

bool do_sync_ls(const char* path) {
    SyncConnection sc;
    if (!sc.IsValid()) return false;
    bool result = device_list_directory(
            sc, path, [](uint32_t mode, uint64_t size, uint64_t mtime, const char* name) {
                // Each entry prints mode, size and mtime as at least eight hex digits each, then
                // the name. Mode 0100644, for example, prints as 000081a4.
                printf("%08x %08llx %08llx %s\n", mode, static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(mtime), name);
            });
    // Flushed so the whole listing is written out before the caller goes on.
    fflush(stdout);
    return result;
}
