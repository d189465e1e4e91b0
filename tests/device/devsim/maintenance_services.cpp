// The device-wide services: sideload and rescue block serving, remount, the
// reboot family, tcpip, backup and restore. Each logs what it received under
// the kind "maintenance" (received bytes as their size and SHA-256).
#include <stdlib.h>

#include <algorithm>

#include "devsim/device_connection.h"
#include "devsim/package_manager.h"
#include "devsim/services.h"

namespace devsim {
namespace {

// "restore:" treats its input as complete once the last 1024 bytes received are all zero.
constexpr size_t kRestoreMarker = 1024;

void Log(DeviceConnection& connection, const std::string& text) {
    connection.context().log.Add(connection.id(), log_kind::kMaintenance, text);
}

// Logs a payload as its length and SHA-256 in hex, so the log can compare packages without holding
// their bytes.
std::string Digest(const std::string& data) {
    return std::to_string(data.size()) + " bytes sha256=" + Sha256Hex(data);
}

// Accepts a text only when strtoll uses all of it, so "12x" and "" fail while "-5" passes; callers
// that need a non-negative value check for that themselves.
bool ParseNumber(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

// Waits for the host to close its end (the host decides when it is done).
void DrainUntilClosed(DeviceStream& stream) {
    // Read fills this with each piece and the piece is thrown away; the loop ends when Read
    // reports that the stream has ended.
    std::string ignored;
    while (stream.Read(&ignored)) {
    }
}

}  // namespace

// "sideload-host:SIZE:BLOCK" and "rescue-install:SIZE:BLOCK".
void RunSideloadHostService(DeviceConnection& connection, DeviceStream& stream,
                            const std::string& name) {
    const MaintenanceOptions& options = connection.context().options.maintenance;
    // Splits "PREFIX:SIZE:BLOCK" at its first two colons; for "sideload-host:1000:300", size is
    // 1000 and block_size is 300.
    size_t first = name.find(':');
    size_t second = name.find(':', first + 1);
    long long size;
    long long block_size;
    if (second == std::string::npos || !ParseNumber(name.substr(first + 1, second - first - 1), &size) ||
        !ParseNumber(name.substr(second + 1), &block_size) || block_size <= 0) {
        Log(connection, "bad sideload request " + name);
        return;
    }
    // Plays the scripted requests in order; a list with no DONEDONE or FAILFAIL returns after its
    // last block without draining.
    for (const std::string& request : options.sideload_requests) {
        if (!stream.Write(request)) return;
        if (request == "DONEDONE" || request == "FAILFAIL") {
            Log(connection, "sent " + request);
            DrainUntilClosed(stream);
            return;
        }
        // The 8-digit request is read as decimal, so "00000003" asks for block 3, which starts at
        // offset 900 when blocks are 300 bytes.
        long long block = strtoll(request.c_str(), nullptr, 10);
        long long offset = block * block_size;
        // With size 1000 and block_size 300, block 4 starts at 1200, which is past the end; the
        // device then only waits for the host to close.
        if (block < 0 || offset >= size) {
            Log(connection, "asked for block " + std::to_string(block) + " past the end");
            DrainUntilClosed(stream);
            Log(connection, "host closed after block " + std::to_string(block));
            return;
        }
        // The last block may be short: block 3 of a 1000-byte file is min(300, 100) = 100 bytes.
        size_t length = static_cast<size_t>(std::min(block_size, size - offset));
        std::string data;
        if (!stream.ReadExactly(length, &data)) {
            Log(connection, "block " + std::to_string(block) + " cut short");
            return;
        }
        // The offset test keeps compare from throwing when package is shorter than the offset;
        // compare clamps its count, so a package that ends inside the block compares unequal.
        bool matches = static_cast<size_t>(offset) <= options.package.size() &&
                       options.package.compare(static_cast<size_t>(offset), length, data) == 0;
        Log(connection, "block " + std::to_string(block) + (matches ? " ok" : " differs"));
    }
}

// "sideload:SIZE": the whole file, then a status.
void RunLegacySideloadService(DeviceConnection& connection, DeviceStream& stream,
                              const std::string& name) {
    long long size;
    // The size follows the first colon; a negative size is refused before it can become a huge
    // size_t.
    if (!ParseNumber(name.substr(name.find(':') + 1), &size) || size < 0) {
        Log(connection, "bad sideload request " + name);
        return;
    }
    std::string data;
    if (!stream.ReadExactly(static_cast<size_t>(size), &data)) {
        Log(connection, "sideload cut short");
        return;
    }
    bool matches = data == connection.context().options.maintenance.package;
    Log(connection, "sideload received " + Digest(data) + (matches ? " ok" : " differs"));
    if (matches) {
        stream.Write("OKAY");
    } else {
        // The failure reply is "FAIL", then the reason's length as four hex digits, then the
        // reason; 15 bytes gives "FAIL000fpackage differs".
        std::string reason = "package differs";
        char length[5];
        snprintf(length, sizeof(length), "%04zx", reason.size());
        stream.Write("FAIL" + std::string(length) + reason);
    }
}

void RunRescueService(DeviceConnection& connection, DeviceStream& stream,
                      const std::string& name) {
    const MaintenanceOptions& options = connection.context().options.maintenance;
    Log(connection, name);
    // rfind at position 0 tests for a prefix. Any name that is not a wipe is handled as
    // "rescue-getprop:", and the text after that prefix is the property name.
    if (name.rfind("rescue-wipe:", 0) == 0) {
        stream.Write(options.wipe_answer);
        return;
    }
    std::string property = name.substr(std::string("rescue-getprop:").size());
    std::string reply;
    if (property.empty()) {
        // An empty name lists every property in the map's key order, one "[key]: [value]" line
        // each; an unknown name gets just a newline.
        for (const auto& [key, value] : options.rescue_properties) {
            reply += "[" + key + "]: [" + value + "]\n";
        }
    } else {
        auto it = options.rescue_properties.find(property);
        reply = (it == options.rescue_properties.end() ? "" : it->second) + "\n";
    }
    stream.Write(reply);
}

// "remount:", "reboot:", "usb:", "disable-verity:", "enable-verity:", "tcpip:".
void RunDeviceControlService(DeviceConnection& connection, DeviceStream& stream,
                             const std::string& name) {
    DeviceContext& context = connection.context();
    Log(connection, name);
    if (name.rfind("remount:", 0) == 0) {
        stream.Write(context.options.maintenance.remount_reply);
    } else if (name.rfind("tcpip:", 0) == 0) {
        // Echoes what follows "tcpip:", so "tcpip:5555" gets "restarting in TCP mode port: 5555".
        stream.Write("restarting in TCP mode port: " + name.substr(6) + "\n");
    } else if (name.rfind("reboot:", 0) == 0 && context.options.maintenance.reboot_disappears &&
               context.request_disappear) {
        // The stream is closed before the device is asked to go away.
        stream.Close();
        context.request_disappear();
    }
}

void RunBackupService(DeviceConnection& connection, DeviceStream& stream,
                      const std::string& name) {
    Log(connection, name);
    stream.Write(connection.context().options.maintenance.backup_data);
}

void RunRestoreService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name) {
    Log(connection, name);
    std::string data;
    std::string piece;
    // This is checked before every read, so reading stops as soon as the collected bytes end in
    // the marker; a stream that ends first is logged as lacking the marker and still gets the
    // reply.
    auto ends_with_marker = [&] {
        return data.size() >= kRestoreMarker &&
               std::all_of(data.end() - kRestoreMarker, data.end(), [](char c) { return c == 0; });
    };
    while (!ends_with_marker() && stream.Read(&piece)) data += piece;
    Log(connection, "restore received " + Digest(data) +
                            (ends_with_marker() ? " ending in the marker" : " without the marker"));
    stream.Write(connection.context().options.maintenance.restore_reply);
}

}  // namespace devsim
