// Everything a test can choose about a simulated device.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "devsim/maintenance_options.h"
#include "devsim/mirror_options.h"
#include "devsim/package_manager.h"
#include "devsim/packet.h"
#include "devsim/pairing_server.h"
#include "devsim/shell_script.h"
#include "devsim/sync_options.h"

namespace devsim {

enum class AuthPolicy {
    kNone,        // answer the host's CNXN at once
    kRequireKey,  // send AUTH tokens until a trusted key signs one
};

// What the device does with a public key the host offers (AUTH type 3).
enum class OfferedKeyPolicy {
    kNever,       // keep it pending (the host shows "unauthorized"); a test may
                  // still accept it with DeviceSimulator::AcceptPendingKeys()
    kAtOnce,      // trust it and answer with CNXN
    kAfterDelay,  // the same, after offered_key_delay
};

// A device that breaks the protocol on purpose, as a hostile or broken peer
// would.
enum class HostileMode {
    kNone,
    kFloodWrites,     // every stream the host opens gets payloads of the largest
                      // size, sent without waiting for the host's OKAY, until the
                      // host closes the stream (or the connection)
    kZeroMaxPayload,  // announces a maximum payload of 0 in its CNXN
    kNotAdb,          // accepts TCP connections but never speaks adb: hangs up
                      // when the host's first packet arrives
};

// Counts are received packets on one connection, the host's CNXN being the
// first; -1 turns a fault off.
struct FaultOptions {
    HostileMode hostile = HostileMode::kNone;
    int close_after_packets = -1;  // close when the Nth packet arrives, without acting on it
    int stall_after_packets = -1;  // stop reading after acting on the Nth packet
    int malformed_header_after_packets = -1;  // before acting on the Nth packet,
                                              // send one header with a wrong magic
    int disappear_after_packets = -1;  // the whole device goes away when the Nth packet arrives
    int reappear_after_ms = -1;        // ... and listens again on the same port after this long
};

struct DeviceOptions {
    uint16_t port = 0;  // 0: the system picks one; always on 127.0.0.1

    // Connect banner: "<system_type>::ro.product.name=..;ro.product.model=..;
    // ro.product.device=..;features=<features joined by ','>".
    std::string system_type = "device";
    std::string serial = "devsim0001";  // getprop ro.serialno
    std::string product = "devsim_product";
    std::string model = "Devsim";
    std::string device = "devsim";
    std::vector<std::string> features = {"shell_v2", "cmd"};
    uint32_t version = kProtocolVersion;
    uint32_t max_payload = kMaxPacketPayload;  // announced in CNXN and enforced on receipt

    AuthPolicy auth = AuthPolicy::kNone;
    OfferedKeyPolicy offered_key = OfferedKeyPolicy::kNever;
    std::chrono::milliseconds offered_key_delay{1000};
    // Ask for TLS (STLS) after the host's CNXN; the host's client certificate
    // must then belong to a trusted key. Replaces AUTH.
    bool tls = false;
    // Public keys in the text form of adbkey.pub ("<base64> user@host").
    std::vector<std::string> trusted_keys;

    // Services the device refuses (CLSE) although it has them: names that
    // start with one of these.
    std::vector<std::string> refused_services;

    std::map<std::string, std::string> properties;  // more getprop values (override the above)
    std::vector<ScriptedCommand> shell_commands;
    ShellHandler shell_handler;

    FaultOptions faults;
    SyncOptions sync;
    PackageManagerOptions packages;
    MaintenanceOptions maintenance;

    // Wireless pairing on a port of its own; a host key received in a
    // successful pairing becomes trusted.
    PairingOptions pairing;

    // The mirroring server the host can push and start.
    MirrorOptions mirror;
};

}  // namespace devsim
