#include "util/file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/log.h"

char* vl_file_get_executable_path(void) {
    // The link names the running executable, whatever the working folder.
    for (size_t size = 256; size <= 65536; size *= 2) {
        char* path = (char*)malloc(size);
        if (!path) {
            LOG_OOM();
            return NULL;
        }
        ssize_t len = readlink("/proc/self/exe", path, size);
        if (len < 0) {
            LOGE("Could not read the executable path: %s", strerror(errno));
            free(path);
            return NULL;
        }
        if ((size_t)len < size) {
            path[len] = '\0';
            return path;
        }
        free(path);  // it may not fit: try a larger buffer
    }
    return NULL;
}

bool vl_file_executable_exists(const char* name) {
    const char* path = getenv("PATH");
    if (!path) {
        return false;
    }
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
        found = stat(fullpath, &sb) == 0 && (sb.st_mode & S_IXUSR);
        free(fullpath);
    }
    free(paths);
    return found;
}

bool vl_file_is_regular(const char* path) {
    struct stat st;
    if (stat(path, &st) == -1) {
        perror("stat");
        return false;
    }
    return S_ISREG(st.st_mode);
}
