#pragma once

#include <string>

namespace foundation {

// Where the app keeps its files: one data root, laid out like the app's
// container on the platform:
//   <root>/Documents             adb's HOME (.android), the log files
//   <root>/Library/Preferences   user defaults
//   <root>/Library/Keychain      the keychain stand-in (mode 0700)
// The root is the --data-dir option, else $VISTLE_DATA_DIR, else
// $XDG_DATA_HOME/vistle, else ~/.local/share/vistle (home from $HOME, else
// the password database). It is chosen once, on the first call of any of
// these functions: the app later points HOME at Documents, which must not
// move the root. Relative paths are made absolute at that moment, since the
// app changes its working folder at launch. The folders are created (0700)
// when the root is chosen; a failure is logged and shows later as failed
// reads and writes.
class Paths {
  public:
    // Gives the --data-dir option's value (empty: none). It must come before
    // the root is chosen: afterwards it fails, unless it names the same root.
    static bool configure(const std::string& dataDirOption, std::string* error);

    static const std::string& dataRoot();
    static std::string documentsDirectory();
    static std::string preferencesDirectory();
    static std::string keychainDirectory();
};

}  // namespace foundation
