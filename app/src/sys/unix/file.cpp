/*
 * Host-side file lookups on Unix: the running program's own path read from /proc/self/exe, a
 * search of PATH for an executable by name, and a regular-file test.
 */
#include "util/file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/log.h"

char* vl_file_get_executable_path(void) {
    // The running program's file, so that files installed beside the
    // programs (the window icon, the device-side server) are found.
    char buffer[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it; a path that fills the buffer
    // comes back cut short.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        LOGD("Could not read the executable path: %s", strerror(errno));
        return NULL;
    }
    buffer[length] = '\0';
    char* path = strdup(buffer);
    if (!path) {
        LOG_OOM();
    }
    return path;
}

bool vl_file_executable_exists(const char* name) {
    const char* path = getenv("PATH");
    if (!path) {
        return false;
    }
    // strtok_r writes into the string it splits, so PATH is copied first; empty entries between
    // colons are skipped.
    char* paths = strdup(path);
    if (!paths) {
        LOG_OOM();
        return false;
    }
    size_t name_len = strlen(name);
    bool found = false;
    char* saveptr = NULL;
    for (char* dir = strtok_r(paths, ":", &saveptr); dir && !found;
         dir = strtok_r(NULL, ":", &saveptr)) {
        size_t dir_len = strlen(dir);
        char* fullpath = (char*)malloc(dir_len + 1 + name_len + 1);
        if (!fullpath) {
            LOG_OOM();
            break;
        }
        memcpy(fullpath, dir, dir_len);
        fullpath[dir_len] = '/';
        memcpy(fullpath + dir_len + 1, name, name_len + 1);
        struct stat sb;
        // Only the owner's execute bit is tested; "/usr/bin" and "adb" check "/usr/bin/adb".
        found = stat(fullpath, &sb) == 0 && (sb.st_mode & S_IXUSR);
        free(fullpath);
    }
    free(paths);
    return found;
}

bool vl_file_is_regular(const char* path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as regular; a failure is
    // printed and gives false.
    if (stat(path, &st) == -1) {
        perror("stat");
        return false;
    }
    return S_ISREG(st.st_mode);
}
