/*
 * Maps the name of a stream the host opens to what runs on it. FindService matches the name
 * against a fixed table of prefixes. OpenService sends "localabstract:" names to the mirroring
 * side and wraps any other known service in a handler bound to the connection and the full name.
 */
#include "devsim/services.h"

#include "devsim/device_connection.h"

namespace devsim {
namespace {

struct ServiceEntry {
    std::string_view prefix;
    ServiceFunction function;
};

constexpr ServiceEntry kServices[] = {
        {"shell:", RunShellService},
        {"shell,", RunShellService},
        {"exec:", RunExecService},
        {"reverse:", RunReverseService},
        {"sync:", RunSyncService},
        {"abb_exec:", RunAbbExecService},
        {"abb:", RunAbbService},
        {"sideload-host:", RunSideloadHostService},
        {"rescue-install:", RunSideloadHostService},
        {"sideload:", RunLegacySideloadService},
        {"rescue-getprop:", RunRescueService},
        {"rescue-wipe:", RunRescueService},
        {"remount:", RunDeviceControlService},
        {"reboot:", RunDeviceControlService},
        {"usb:", RunDeviceControlService},
        {"disable-verity:", RunDeviceControlService},
        {"enable-verity:", RunDeviceControlService},
        {"tcpip:", RunDeviceControlService},
        {"backup:", RunBackupService},
        {"restore:", RunRestoreService},
};

}  // namespace

ServiceFunction FindService(std::string_view name) {
    for (const ServiceEntry& entry : kServices) {
        // The first entry whose prefix starts the name wins, so "shell:ls" and "shell,v2:ls" both
        // reach RunShellService with the whole name.
        if (name.substr(0, entry.prefix.size()) == entry.prefix) return entry.function;
    }
    return nullptr;
}

StreamHandler OpenService(DeviceConnection& connection, const std::string& name) {
    if (name.compare(0, 14, "localabstract:") == 0) {
        return connection.context().mirror.ClaimForward(name);
    }
    ServiceFunction service = FindService(name);
    if (!service) return nullptr;
    // The closure keeps its own copy of name but only a reference to connection, so the connection
    // must outlive the handler.
    return [&connection, service, name](DeviceStream& stream) { service(connection, stream, name); };
}

}  // namespace devsim
