/*
 * Formats the version banner from fixed numbers and the path of the running executable, read on
 * each call.
 */
#include "adb_version.h"

#include <android-base/file.h>
#include <android-base/stringprintf.h>

std::string adb_version_text() {
    return android::base::StringPrintf(
            "Android Debug Bridge version %d.%d.%d\nVersion %s-%s\nInstalled as %s\n", 1, 0, 41,
            "31.0.3", "android-tools", android::base::GetExecutablePath().c_str());
}
