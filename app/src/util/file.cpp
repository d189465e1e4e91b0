/*
 * Builds a path next to the running executable by cutting the executable path at its last
 * separator and appending the name.
 */
#include "util/file.h"

#include <stdlib.h>
#include <string.h>

#include "util/log.h"

char* vl_file_get_local_path(const char* name) {
    char* executable_path = vl_file_get_executable_path();
    if (!executable_path) {
        return NULL;
    }
    char* p = strrchr(executable_path, VL_PATH_SEPARATOR);
    if (!p) {
        LOGE("Unexpected executable path: \"%s\" (it should contain a '%c')", executable_path,
             VL_PATH_SEPARATOR);
        free(executable_path);
        return NULL;
    }
    *p = '\0';  // the folder
    size_t dirlen = strlen(executable_path);
    size_t namelen = strlen(name);
    // Folder, separator, name and terminator: with folder "/opt/x" and name "server", 6+1+6+1 = 14
    // bytes for "/opt/x/server".
    char* file_path = (char*)malloc(dirlen + 1 + namelen + 1);
    if (!file_path) {
        LOG_OOM();
        free(executable_path);
        return NULL;
    }
    memcpy(file_path, executable_path, dirlen);
    file_path[dirlen] = VL_PATH_SEPARATOR;
    memcpy(file_path + dirlen + 1, name, namelen + 1);
    free(executable_path);
    return file_path;
}
