#pragma once

// The known-hosts file: one serialized AdbKnownHosts in the adb
// configuration folder, one entry appended per successful pairing.

#include <string>

#include "adb/proto/adb_known_hosts.pb.h"

// "<configuration folder>/adb_known_hosts.pb".
std::string known_hosts_path();

// False when the file is missing or unreadable; a file that does not parse
// is deleted (hosts then holds whatever was read before the error).
bool read_known_hosts(const std::string& path, adb::proto::AdbKnownHosts* hosts);

// Appends guid to the file (mode 0640 afterwards). A GUID that is not valid
// UTF-8 is refused: stored, it would make the whole file unreadable.
bool add_known_host(const std::string& guid);

// Renames new_path over old_path, keeping old_path as old_path + ".tbd"
// until the rename succeeded and restoring it when it failed.
bool replace_file_keeping_backup(const std::string& old_path, const std::string& new_path);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(const std::string& text);
