// The device services a host can open, one file each. A service runs on a
// thread of its own with the stream the host opened; the stream is closed
// after it returns.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace devsim {

class DeviceConnection;
class DeviceStream;

using ServiceFunction = void (*)(DeviceConnection& connection, DeviceStream& stream,
                                 const std::string& name);

// The service for an OPEN's name, or null when the device has none.
ServiceFunction FindService(std::string_view name);

// What runs on a stream the host opened.
using StreamHandler = std::function<void(DeviceStream& stream)>;
// The handler for an OPEN's name, or null when the device refuses it. Called
// on the connection's reader thread, so that a local socket a program listens
// on ("localabstract:NAME", the mirroring server's) is claimed in the order
// the host opened its streams.
StreamHandler OpenService(DeviceConnection& connection, const std::string& name);

// "shell:CMD" (raw stream) and "shell,ARGS:CMD" (ARGS with "v2": shell protocol).
void RunShellService(DeviceConnection& connection, DeviceStream& stream, const std::string& name);
// "exec:CMD": raw stream, standard output only.
void RunExecService(DeviceConnection& connection, DeviceStream& stream, const std::string& name);
// "reverse:forward:", "reverse:killforward:", "reverse:killforward-all",
// "reverse:list-forward".
void RunReverseService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name);
// "abb_exec:SERVICE\0ARGS...": the package manager and settings services.
void RunAbbExecService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name);
// "abb:SERVICE\0ARGS...": the same with the shell protocol.
void RunAbbService(DeviceConnection& connection, DeviceStream& stream, const std::string& name);
// "sideload-host:SIZE:BLOCK" and "rescue-install:SIZE:BLOCK": block serving.
void RunSideloadHostService(DeviceConnection& connection, DeviceStream& stream,
                            const std::string& name);
// "sideload:SIZE": the whole package in one stream.
void RunLegacySideloadService(DeviceConnection& connection, DeviceStream& stream,
                              const std::string& name);
// "rescue-getprop:[NAME]", "rescue-wipe:userdata:8".
void RunRescueService(DeviceConnection& connection, DeviceStream& stream, const std::string& name);
// "remount:", "reboot:", "usb:", "disable-verity:", "enable-verity:", "tcpip:".
void RunDeviceControlService(DeviceConnection& connection, DeviceStream& stream,
                             const std::string& name);
void RunBackupService(DeviceConnection& connection, DeviceStream& stream, const std::string& name);
void RunRestoreService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name);
// "sync:": the file-sync service over the device's in-memory file system.
void RunSyncService(DeviceConnection& connection, DeviceStream& stream, const std::string& name);

}  // namespace devsim
