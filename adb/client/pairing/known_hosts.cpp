/*
 * Keeps the GUIDs of paired devices in a protobuf file in the adb config directory. add_known_host
 * checks the GUID first. Then, under one process-wide mutex, it reads the current list, appends an
 * entry and writes the whole list to a synced temporary file in the same directory.
 * replace_file_keeping_backup then swaps that file into place. A file that fails to parse is
 * deleted, so the next append starts from an empty list.
 */
#include "adb/client/pairing/known_hosts.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <android-base/file.h>
#include <android-base/logging.h>

#include "adb/adb_utils.h"

namespace {

// Each append rewrites the whole file; two pairings that end together must
// not both start from the same old contents.
std::mutex& known_hosts_mutex() {
    // Allocated once and never destroyed, so the mutex stays usable through static destruction at
    // exit.
    static auto* m = new std::mutex;
    return *m;
}

}  // namespace

std::string known_hosts_path() {
    return adb_config_dir_path() + "/adb_known_hosts.pb";
}

bool read_known_hosts(const std::string& path, adb::proto::AdbKnownHosts* hosts) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        LOG(INFO) << "Known hosts file [" << path << "] does not exist...";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        PLOG(ERROR) << "Unable to open [" << path << "].";
        return false;
    }
    if (hosts->ParseFromIstream(&in)) {
        return true;
    }
    PLOG(ERROR) << "Failed to parse [" << path << "]. Deleting it as it may be corrupted.";
    // Once the file is deleted, a later add_known_host starts a fresh list instead of failing to
    // parse on every call.
    unlink(path.c_str());
    return false;
}

bool is_valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        size_t extra;
        uint32_t min;
        uint32_t cp;
        // The lead byte sets the number of continuation bytes and the smallest code point that
        // length may encode. 0xC3 0xA9 gives 0xE9 and passes; 0xC0 0x80 gives 0, below 0x80, and
        // is rejected.
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1, min = 0x80, cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2, min = 0x800, cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // end - p includes the lead byte, so extra continuation bytes need more than extra bytes
        // remaining.
        if (static_cast<size_t>(end - p) <= extra) return false;
        for (size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // Rejects overlong forms, values above U+10FFFF and the surrogate range.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        p += extra + 1;
    }
    return true;
}

bool replace_file_keeping_backup(const std::string& old_path, const std::string& new_path) {
    std::string backup = old_path + ".tbd";
    bool has_backup = true;
    // A missing old file only means there is no backup; the new file is still moved in.
    if (rename(old_path.c_str(), backup.c_str()) != 0) {
        PLOG(INFO) << "Failed to rename " << old_path;
        has_backup = false;
    }
    if (rename(new_path.c_str(), old_path.c_str()) != 0) {
        PLOG(ERROR) << "Unable to rename file (" << new_path << " => " << old_path << ")";
        if (has_backup) {
            // Puts the old file back when the new one could not take its place.
            rename(backup.c_str(), old_path.c_str());
        }
        return false;
    }
    unlink(backup.c_str());
    return true;
}

bool add_known_host(const std::string& guid) {
    if (!is_valid_utf8(guid)) {
        LOG(ERROR) << "Not recording a device GUID that is not valid UTF-8";
        return false;
    }
    std::lock_guard<std::mutex> lock(known_hosts_mutex());
    std::string path = known_hosts_path();
    if (path.empty()) {
        PLOG(ERROR) << "Error getting user known hosts filename";
        return false;
    }

    adb::proto::AdbKnownHosts hosts;
    // The result is ignored. A missing or unparsable file leaves the list empty, so the new GUID
    // becomes its only entry. An existing equal GUID is not looked for, so adding one twice stores
    // it twice.
    read_known_hosts(path, &hosts);
    hosts.add_host_infos()->set_guid(guid);

    // Created in the config directory itself so that the rename below stays within one file
    // system.
    TemporaryFile temp_file(adb_config_dir_path());
    if (temp_file.fd == -1) {
        PLOG(ERROR) << "Failed to open [" << temp_file.path << "] for writing";
        return false;
    }
    if (!hosts.SerializeToFileDescriptor(temp_file.fd)) {
        LOG(ERROR) << "Unable to write out adb_knowns_hosts";
        return false;
    }
    // On disk before the rename, so that a crash never leaves an empty file
    // in place of the list.
    if (fsync(temp_file.fd) != 0) {
        PLOG(ERROR) << "Unable to write out adb_knowns_hosts";
        return false;
    }
    // DoNotRemove and release hand the file over to the rename; without them TemporaryFile would
    // delete it when it goes out of scope.
    temp_file.DoNotRemove();
    std::string temp_path = temp_file.path;
    close(temp_file.release());

    if (!replace_file_keeping_backup(path, temp_path)) {
        LOG(ERROR) << "Failed to replace old adb_known_hosts";
        // The temporary file is removed when it could not replace the list.
        unlink(temp_path.c_str());
        return false;
    }
    chmod(path.c_str(), 0640);
    return true;
}
