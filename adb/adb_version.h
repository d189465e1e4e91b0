#pragma once

#include <string>

// "Android Debug Bridge version 1.0.41\nVersion 31.0.3-android-tools\n"
// "Installed as <path of the running executable>\n"
std::string adb_version_text();
