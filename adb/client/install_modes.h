#pragma once

// How a package install reaches the device: the options that choose a way,
// and the decision between push, streamed and incremental install with its
// fallback, from the options, ADB_INSTALL_DEFAULT_INCREMENTAL, the device's
// features and the device's own default setting.

#include <optional>
#include <string>
#include <vector>

#include "client/package_manager_client.h"

enum class IncrementalChoice {
    None = 0,
    Enable = 1,
    Disable = 2,
};

struct InstallOptions {
    PackageInstallMode mode = PackageInstallMode::Default;
    IncrementalChoice incremental = IncrementalChoice::None;
    bool wait = false;
    std::vector<std::string> remaining;  // every other argument, in order
};

// Takes "--streaming", "--no-streaming", "--incr".."--incremental",
// "--no-incr".."--no-incremental" and "--wait" out; the last one wins.
InstallOptions split_install_options(const std::vector<std::string>& args);

struct FastDeployOptions {
    bool fast_deploy = false;
    std::vector<std::string> remaining;
};

// Takes "--fastdeploy", "--no-fastdeploy" and the agent options out.
FastDeployOptions split_fast_deploy_options(const std::vector<std::string>& args);

struct InstallModes {
    PackageInstallMode primary = PackageInstallMode::Default;
    std::optional<PackageInstallMode> fallback;
};

// The decision; impossible combinations end the calling thread with a
// message. May ask the device for its default.
InstallModes choose_install_modes(PackageInstallMode mode, bool fast_deploy,
                                  IncrementalChoice incremental);

// Ends the calling thread when streaming was chosen for a device that
// cannot stream.
void check_streaming_supported(const InstallModes& modes);
