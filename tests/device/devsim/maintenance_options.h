// What a test can choose about the simulated device's maintenance services:
// the block requests of a sideload, the rescue answers, the bytes a backup
// streams and the replies of the others.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace devsim {

struct MaintenanceOptions {
    // "sideload-host:" and "rescue-install:": the 8-byte requests the device
    // sends in order ("00000000" asks for block 0; "DONEDONE" or "FAILFAIL"
    // ends). Every block the host serves is checked against `package`; so is
    // the whole file the pre-KitKat "sideload:" service receives.
    std::vector<std::string> sideload_requests = {"DONEDONE"};
    std::string package;
    // "rescue-getprop:NAME" answers the value and a newline; no NAME lists all.
    std::map<std::string, std::string> rescue_properties;
    std::string wipe_answer = "DONEDONE";  // "rescue-wipe:userdata:8"
    std::string remount_reply = "remount succeeded\n";
    // "reboot:...": the device goes away (and comes back after
    // faults.reappear_after_ms when that is set).
    bool reboot_disappears = false;
    std::string backup_data;  // what "backup:" streams to the host
    // "restore:" reads until its input ends with 1024 zero bytes, then answers this.
    std::string restore_reply = "restore finished\n";
};

}  // namespace devsim
